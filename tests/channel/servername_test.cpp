// The names running instances meet at. A server of one name must be found
// under the same file names (Unix) and mutex name (Win32) by every instance,
// whichever build started it, so these are pinned byte for byte.
#include "channel/servername.h"

#include <gtest/gtest.h>

#include <string>

#include "channel/ipcpath_unix.h"

namespace {

using namespace std::string_literals;

// The hash itself: FNV-1a 64 of the published test vectors.
TEST(ServerName, HashIsFnv1a64) {
  EXPECT_EQ(channel::HashDigits(""), "cbf29ce484222325");
  EXPECT_EQ(channel::HashDigits("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(channel::HashDigits("foobar"), "85944171f73967e8");
  // With a scope: the scope, one NUL, the name.
  EXPECT_EQ(channel::HashDigits("a", "b"), channel::HashDigits("a\0b"s));
  EXPECT_EQ(channel::HashDigits("", ""), channel::HashDigits("\0"s));
  EXPECT_NE(channel::HashDigits("ab", ""), channel::HashDigits("a", "b"));
}

TEST(ServerName, ReadablePartKeepsOnlyPlainBytes) {
  struct Case {
    std::string name;
    std::size_t maxLength;
    std::string expected;
  } cases[] = {
      {"tuniqueinstance_Test-1", 96, "tuniqueinstance_Test-1"},
      {"../a b/c\\d.e", 96, "___a_b_c_d_e"},
      {"\xe4\xf6\0\xff"s, 96, "____"},
      {"abcdef", 3, "abc"},
      {"abc", 0, ""},
      {"", 10, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(channel::ReadablePart(c.name, c.maxLength), c.expected) << c.name;
}

// The Unix transport's file name stems: readable part, "-", hash of desktop
// and name.
TEST(ServerName, UnixFileStemsStayTheSame) {
  struct Case {
    std::string desktop, name;
    std::size_t maxLength;
    std::string stem;
  } cases[] = {
      {"", "tuniqueinstance_Test", 80, "tuniqueinstance_Test-b8aaa3f39184cade"},
      {":0", "tuniqueinstance_Test", 80, "tuniqueinstance_Test-3461ba580b8b03c8"},
      {":1", "tuniqueinstance_Test", 80, "tuniqueinstance_Test-2797e64d6e48ff61"},
      {"wayland-0", "tuniqueinstance_Test_4711", 80, "tuniqueinstance_Test_4711-99ca01faae0b2ab1"},
      {":0", "", 80, "a51dd0184e710525"},
      {":0", "../a b/c\\d", 80, "___a_b_c_d-dfb177a133f79ed9"},
      {":0", std::string(60, 'x'), 80, std::string(40, 'x') + "-6bf5ad7d038c7195"},
      {":0", "\xe4\xf6\xfc\xff", 80, "____-7d73d1b7e58f7152"},
      {":0", "abcdef", 16, "8200eebd8e809c0a"},
      {":0", "abcdef", 17, "8200eebd8e809c0a"},
      {":0", "abcdef", 20, "abc-8200eebd8e809c0a"},
      {":0", "abc", 15, ""},
      {"a", "b", 80, "b-e5d29919042666b2"},
      {"ab", "", 80, "e72003190541fc1e"},
      {"", "ab", 80, "ab-d8dcca186bafada8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(channel::FileStem(c.desktop, c.name, c.maxLength), c.stem) << c.desktop << " " << c.name;
}

// The Win32 transport claims a server name with the mutex
// "Local\KELMsgWindowCls.<hash of the name>.<readable part, at most 96>".
TEST(ServerName, Win32MutexNamePartsStayTheSame) {
  struct Case {
    std::string name;
    std::string hash, readable;
  } cases[] = {
      {"tuniqueinstance_Test", "7fa657f8593481c8", "tuniqueinstance_Test"},
      {"tuniqueinstance_Test_4711", "13e99c9f53516402", "tuniqueinstance_Test_4711"},
      {"", "cbf29ce484222325", ""},
      {"a/b\\c d.e", "46107045e4efd49d", "a_b_c_d_e"},
      {std::string(120, 'y'), "48c5043009de6f4d", std::string(96, 'y')},
      {"\xe4\xf6\xfc\xff", "bc63568f96e96f52", "____"},
  };
  constexpr std::size_t kMutexNameReadable = 96;
  for (const Case& c : cases) {
    EXPECT_EQ(channel::HashDigits(c.name), c.hash) << c.name;
    EXPECT_EQ(channel::ReadablePart(c.name, kMutexNameReadable), c.readable) << c.name;
  }
}

}  // namespace
