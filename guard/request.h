// The request message: what a later start asks of the running instance,
// exactly as the start has it, and the instance's reply.
//
// A later start sends it before the parameter message, as a message of type
// kRequestMessage. The type is negative, so an instance that does not know
// the message drops it as foreign and reads the parameter message as
// before; one that knows it has every argument whole, "|" and NUL included,
// which the parameter message (parameters joined by "|") cannot give.
//
// The format, in short (the full account, and the test vectors:
// docs/protocol.md, "The request message" and "The reply message"). An
// integer is 32-bit unsigned little-endian (kIntegerSize bytes); a string
// is such an integer, its length, then that many bytes, any bytes at all.
//
//   Request data: the version byte kRequestVersion; the argument count and
//   the arguments; the working directory; the environment count and the
//   pairs (name, value: a name not empty, without "=", no two alike); the
//   startup id; the xdg-activation token; the application data.
//   Reply data: the version byte kReplyVersion; the exit status (32-bit
//   signed little-endian); the text.
//
// Nothing follows the last field, and each value has one encoding. Decoding
// is strict: a wrong version, a field cut short, a count of more entries
// than the bytes left could hold, a bad environment name, or bytes after
// the last field fail with a reason. The decoder allocates only in
// proportion to the data it is given, whatever a count or length announces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uniqueinstance {

// The message type of a request.
inline constexpr std::int32_t kRequestMessage = -4;
// The first byte of request data and of reply data.
inline constexpr std::uint8_t kRequestVersion = 1;
inline constexpr std::uint8_t kReplyVersion = 1;
// The size of an integer, a count or a length; the least an entry of a
// counted list takes (an empty string).
inline constexpr std::size_t kIntegerSize = 4;
// The largest count or string length the format can state: 4 GiB - 1.
inline constexpr std::uint64_t kMaxFieldSize = 0xFFFFFFFFu;

// Every text is UTF-8 on every platform (on Windows, ThisStart reads it
// through the wide functions), so a handler need not know where it runs;
// what a start sets itself is passed as it is.
struct Request {
  std::vector<std::string> arguments;
  std::string workingDirectory;
  // In the order given; names as the format requires (see above).
  std::vector<std::pair<std::string, std::string>> environment;
  std::string startupId;
  std::string activationToken;
  std::string applicationData;
  bool operator==(const Request&) const = default;
};

struct Reply {
  std::int32_t status = 0;
  std::string text;
  bool operator==(const Reply&) const = default;
};

// The request's data. Throws std::invalid_argument for an environment name
// the format does not allow, or a string or list of over kMaxFieldSize.
std::string EncodeRequest(const Request& request);
// The size of the request's data, without making it; throws as
// EncodeRequest does.
std::uint64_t EncodedRequestSize(const Request& request);
// Reads request data into out. False, with the reason in error and out
// unchanged, when the data is not a request of this format.
bool DecodeRequest(std::string_view data, Request& out, std::string& error);

// The reply's data. Throws std::invalid_argument for a text of over
// kMaxFieldSize.
std::string EncodeReply(const Reply& reply);
// Reads reply data into out. False, with the reason in error and out
// unchanged, when the data is not a reply of this format.
bool DecodeReply(std::string_view data, Reply& out, std::string& error);

}  // namespace uniqueinstance
