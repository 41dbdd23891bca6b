/*
 * Checks os::ReadSecretFile against files written into a fresh temporary folder with exact
 * permission bits. Owner-only files are read whole, any group or other bit is refused as kTooOpen,
 * and missing, folder, oversize and empty cases each get their own status. Each test creates the
 * folder in SetUp and removes it with everything in it in TearDown. A last test checks
 * os::ExecutableFolder.
 */
#include "os/secret_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

class SecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps separate runs from sharing a folder.
    dir_ = fs::temp_directory_path() / ("vt_secret_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content, fs::perms perms) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    // replace sets exactly these bits, whatever the process umask left on the new file.
    fs::permissions(path, perms, fs::perm_options::replace);
    return path.string();
  }

  fs::path dir_;
};

TEST_F(SecretFileTest, OwnerOnlyFileIsRead) {
  for (fs::perms perms : {fs::perms::owner_read, fs::perms::owner_read | fs::perms::owner_write,
                          fs::perms::owner_all}) {
    const std::string path = Write("secret", "pass\nword", perms);
    const os::SecretFile file = os::ReadSecretFile(path, 100);
    EXPECT_EQ(file.status, os::SecretFile::Status::kRead);
    EXPECT_EQ(file.content, "pass\nword");
  }
}

TEST_F(SecretFileTest, AnyAccessForGroupOrOthersIsRefused) {
  const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
  for (fs::perms extra : {fs::perms::group_read, fs::perms::others_read, fs::perms::group_write,
                          fs::perms::others_exec, fs::perms::group_read | fs::perms::others_read}) {
    const std::string path = Write("secret", "password", owner | extra);
    const os::SecretFile file = os::ReadSecretFile(path, 100);
    EXPECT_EQ(file.status, os::SecretFile::Status::kTooOpen);
    EXPECT_TRUE(file.content.empty());
    EXPECT_NE(file.error.find("group or others"), std::string::npos) << file.error;
  }
}

TEST_F(SecretFileTest, MissingFolderOversizeAndEmpty) {
  EXPECT_EQ(os::ReadSecretFile((dir_ / "none").string(), 100).status, os::SecretFile::Status::kMissing);
  // A folder is refused as kTooOpen even when only its owner has access.
  fs::create_directory(dir_ / "folder");
  fs::permissions(dir_ / "folder", fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(os::ReadSecretFile((dir_ / "folder").string(), 100).status, os::SecretFile::Status::kTooOpen);
  // One byte over the 100-byte limit gives kFailed with no content, while exactly 100 bytes is
  // still read in full.
  const std::string big = Write("big", std::string(101, 'x'), fs::perms::owner_read);
  const os::SecretFile file = os::ReadSecretFile(big, 100);
  EXPECT_EQ(file.status, os::SecretFile::Status::kFailed);
  EXPECT_TRUE(file.content.empty());
  EXPECT_EQ(os::ReadSecretFile(Write("exact", std::string(100, 'x'), fs::perms::owner_read), 100).content.size(), 100u);
  // An empty file is a successful read of nothing, distinct from kMissing.
  const os::SecretFile empty = os::ReadSecretFile(Write("empty", "", fs::perms::owner_read), 100);
  EXPECT_EQ(empty.status, os::SecretFile::Status::kRead);
  EXPECT_EQ(empty.content, "");
}

TEST(ExecutableFolder, IsTheFolderOfThisTestProgram) {
  const std::string folder = os::ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  // The folder must end with a separator and hold the unit_tests program.
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(fs::exists(fs::path(folder) / "unit_tests"));
}

}  // namespace
