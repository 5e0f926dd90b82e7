// The names running instances meet at. A server of one name must be found
// under the same file names (Unix), mutex name and window title (Win32) by
// every instance,
// whichever build started it, so these are pinned byte for byte.
#include "channel/servername.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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

// The Win32 transport's server window has the name's bytes as its title,
// as UTF-16: an ASCII name unchanged (what peers that look for it by its
// ANSI title find), UTF-8 decoded, every byte that is not valid UTF-8 and
// every NUL as U+DC00 + byte.
TEST(ServerName, Win32WindowTitlesStayTheSame) {
  struct Case {
    std::string name;
    std::u16string title;
  } cases[] = {
      {"tuniqueinstance_Test", u"tuniqueinstance_Test"},
      {"", u""},
      {"Org.Example", u"Org.Example"},
      {"tuniqueinstance_org.example.\xe4\xb8\xad\xe6\x96\x87", u"tuniqueinstance_org.example.\u4e2d\u6587"},
      {"\xc3\xa4\xf0\x9f\x98\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf", u"\u00e4\U0001F600\uffff\U0010FFFF"},
      // half of a character, then the end
      {"a\xe4\xb8", u"a\xdce4\xdcb8"},
      // Latin-1 bytes, a lone continuation byte, a lead byte before ASCII
      {"\xe4\xf6\xfc\xff", u"\xdce4\xdcf6\xdcfc\xdcff"},
      {"\x80x\xc3x", u"\xdc80x\xdcc3x"},
      // overlong forms, an encoded surrogate, above U+10FFFF
      {"\xc0\xaf\xe0\x80\xaf", u"\xdcc0\xdcaf\xdce0\xdc80\xdcaf"},
      {"\xed\xb2\x80", u"\xdced\xdcb2\xdc80"},
      {"\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
      // a NUL, which a title cannot hold
      {"a\0b"s,
       u"a\xdc00"
       u"b"},
  };
  for (const Case& c : cases) EXPECT_EQ(channel::WindowTitle(c.name), c.title) << c.name;
}

// No two names share a title: every name of up to three bytes from a set
// that mixes ASCII, NUL, lead and continuation bytes (valid and invalid
// sequences alike) has a title of its own.
TEST(ServerName, Win32WindowTitlesTellEveryNameApart) {
  const std::string bytes("a\0\x80\xbf\xc3\xa4\xe4\xb8\xed\xf0\x9f\xff"s);
  std::vector<std::string> names{""};
  for (std::size_t from = 0, length = 0; length < 3; ++length) {
    const std::size_t to = names.size();
    for (std::size_t i = from; i < to; ++i)
      for (char b : bytes) names.push_back(names[i] + b);
    from = to;
  }
  std::map<std::u16string, std::string> seen;
  for (const std::string& name : names) {
    const auto [at, added] = seen.emplace(channel::WindowTitle(name), name);
    EXPECT_TRUE(added) << "the names " << testing::PrintToString(name) << " and " << testing::PrintToString(at->second)
                       << " share a title";
  }
  EXPECT_EQ(seen.size(), names.size());
}

}  // namespace
