/*
 * Checks that rtl exceptions report their own class name and message through a base-class
 * reference, and that a derived error can be caught as its base.
 */
#include "rtl/Exception.h"

#include <gtest/gtest.h>

namespace {

TEST(Exception, ReportsItsOwnClassNameThroughTheBase) {
  const struct {
    const rtl::Exception& error;
    const char* name;
  } cases[] = {
      {rtl::Exception("m"), "Exception"},
      {rtl::EConvertError("m"), "EConvertError"},
      {rtl::EFCreateError("m"), "EFCreateError"},
      {rtl::EInOutError("m", 5), "EInOutError"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.ClassName(), c.name);
    EXPECT_EQ(c.error.Message(), "m");
    EXPECT_STREQ(c.error.what(), "m");
  }
}

TEST(Exception, CatchableAsItsBase) {
  try {
    throw rtl::EFOpenError("cannot open");
  } catch (const rtl::EStreamError& e) {
    EXPECT_EQ(e.ClassName(), "EFOpenError");
    return;
  }
  FAIL() << "EFOpenError was not caught as EStreamError";
}

}  // namespace
