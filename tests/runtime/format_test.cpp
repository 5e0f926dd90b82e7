/*
 * Checks the text made from a format and its typed arguments, and the exception raised when the
 * two do not match.
 */
#include <gtest/gtest.h>

#include "runtime/exception.h"
#include "runtime/format.h"

namespace {

TEST(Format, InsertsTypedArguments) {
  EXPECT_EQ(runtime::Format("Parameter %d/%d: \"%s\"", 1, 3, std::string("a b")), "Parameter 1/3: \"a b\"");
  // The lowest int is written as a subtraction because 2147483648 does not itself fit in an int.
  EXPECT_EQ(runtime::Format("ParamCount: %d", -2147483647 - 1), "ParamCount: -2147483648");
  EXPECT_EQ(runtime::Format("%u%%", 4294967295u), "4294967295%");
  EXPECT_EQ(runtime::Format("Server with ID %s is not active.", "x"), "Server with ID x is not active.");
  EXPECT_EQ(runtime::Format("%s", std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(runtime::Format("no arguments"), "no arguments");
}

TEST(Format, MismatchesAreErrorsNotCrashes) {
  EXPECT_THROW(runtime::Format("%s"), runtime::Exception);
  EXPECT_THROW(runtime::Format("%d", "text"), runtime::Exception);
  EXPECT_THROW(runtime::Format("%s", 5), runtime::Exception);
  // An int is accepted for "%d" but not for "%x": the conversion letter is refused here, not the
  // argument's type.
  EXPECT_THROW(runtime::Format("%x", 5), runtime::Exception);
  EXPECT_THROW(runtime::Format("50%"), runtime::Exception);
}

}  // namespace
