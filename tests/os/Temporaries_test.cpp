// The writer part of temporary names: which machine wrote one, and with which process id.
#include "os/temporaries.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

// A tag is "h" plus eight lowercase hex digits. The same input always gives the same tag, and
// changing either the boot part or the pid part changes it.
TEST(WriterTag, IsShortAndTellsMachinesApart) {
  const std::string tag = os::WriterTagOf("boot 1 pid:[4026531836]");
  ASSERT_EQ(tag.size(), 9u);
  EXPECT_EQ(tag[0], 'h');
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), std::string::npos) << tag;
  EXPECT_EQ(os::WriterTagOf("boot 1 pid:[4026531836]"), tag);
  EXPECT_NE(os::WriterTagOf("boot 1 pid:[4026532174]"), tag);
  EXPECT_NE(os::WriterTagOf("boot 2 pid:[4026531836]"), tag);
  EXPECT_FALSE(os::ThisMachineWriterTag().empty());
}

// The name labels the test; a pid of nullopt means the name must not be read as this machine's
// writer.
struct WriterCase {
  const char* name;
  std::string writer;
  std::optional<long long> pid;
};

// Failure output shows only the case's name instead of its raw bytes.
void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

class WriterProcess : public ::testing::TestWithParam<WriterCase> {};

const std::string kTag = "h0a1b2c3d";

// A pid is read only when the writer begins with this tag, in any letter case, followed by "-pid-"
// and more: "H0A1B2C3D-17-3-9" gives 17.
TEST_P(WriterProcess, IsReadOnlyFromThisMachinesNames) {
  EXPECT_EQ(os::WriterProcessOn(GetParam().writer, kTag), GetParam().pid);
}

// A tag followed by further hex digits is a different tag, and a 13-digit pid is rejected.
INSTANTIATE_TEST_SUITE_P(
    Names, WriterProcess,
    ::testing::Values(WriterCase{"ThisMachines", kTag + "-4242-0-123456", 4242},
                      WriterCase{"ThisMachinesInAnotherCase", "H0A1B2C3D-17-3-9", 17},
                      WriterCase{"AnotherMachines", "h99999999-4242-0-1", std::nullopt},
                      WriterCase{"WithoutATag", "4242-0-1", std::nullopt},
                      WriterCase{"TagWithoutAProcess", kTag + "--0-1", std::nullopt},
                      WriterCase{"ProcessWithoutWhatFollows", kTag + "-4242", std::nullopt},
                      WriterCase{"ProcessNotANumber", kTag + "-42x-0-1", std::nullopt},
                      WriterCase{"LongerTagBeginningAlike", kTag + "0-4242-0-1", std::nullopt},
                      WriterCase{"ProcessTooLongToBeOne", kTag + "-1234567890123-0-1", std::nullopt},
                      WriterCase{"AsideWithoutAnyWriter", "aside-1", std::nullopt}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

}  // namespace
