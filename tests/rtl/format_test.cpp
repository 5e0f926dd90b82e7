/*
 * Checks that typed arguments land in the formatted text exactly, and that a format which does not
 * fit its arguments throws.
 */
#include <gtest/gtest.h>

#include "rtl/exception.h"
#include "rtl/format.h"

namespace {

TEST(Format, InsertsTypedArguments) {
  EXPECT_EQ(rtl::Format("Parameter %d/%d: \"%s\"", 1, 3, std::string("a b")), "Parameter 1/3: \"a b\"");
  EXPECT_EQ(rtl::Format("ParamCount: %d", -2147483647 - 1), "ParamCount: -2147483648");
  EXPECT_EQ(rtl::Format("%u%%", 4294967295u), "4294967295%");
  EXPECT_EQ(rtl::Format("Server with ID %s is not active.", "x"), "Server with ID x is not active.");
  // The explicit length keeps the zero byte: "%s" must insert all three bytes, not stop at the
  // first zero.
  EXPECT_EQ(rtl::Format("%s", std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(rtl::Format("no arguments"), "no arguments");
}

TEST(Format, MismatchesAreErrorsNotCrashes) {
  EXPECT_THROW(rtl::Format("%s"), rtl::Exception);
  EXPECT_THROW(rtl::Format("%d", "text"), rtl::Exception);
  EXPECT_THROW(rtl::Format("%s", 5), rtl::Exception);
  EXPECT_THROW(rtl::Format("%x", 5), rtl::Exception);
  // A percent sign with nothing after it is an error too; a literal one is written "%%".
  EXPECT_THROW(rtl::Format("50%"), rtl::Exception);
}

}  // namespace
