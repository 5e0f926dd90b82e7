/*
 * Turns requests and replies into flat byte strings and back. WriteRequest feeds a Writer that
 * either builds the bytes or only counts them, so the encoded size and the reasons for refusal
 * match between the two uses. Decoding moves a Reader through the data field by field; the first
 * step that fails stores its reason through the Reader's error reference, and its false is passed
 * straight up. The order of fields is written out once for each direction, so a change on one side
 * needs the same change on the other.
 */
#include "guard/request.h"

#include <stdexcept>
#include <unordered_map>

namespace uniqueinstance {
namespace {

// A field as reasons name it: "working directory", or with a number (from
// 1) "argument 3", "environment variable 2 name".
struct Field {
  const char* kind;
  std::size_t number = 0;
  const char* part = nullptr;
};

std::string Describe(const Field& field) {
  std::string text = field.kind;
  if (field.number != 0) text += ' ' + std::to_string(field.number);
  if (field.part != nullptr) text += std::string(" ") + field.part;
  return text;
}

std::string Bytes(std::size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// Why an environment name is not allowed, or empty when it is; the
// instance would have no way to set a variable under such a name.
std::string NameProblem(std::string_view name) {
  if (name.empty()) return "has an empty name";
  if (name.find('=') != std::string_view::npos) return "has \"=\" in its name";
  return {};
}

// The names seen so far, each with its variable's number, to find the
// first repeated one.
class NameSet {
 public:
  // When decoding, expected has already been checked against the bytes left, so the reservation
  // stays in proportion to the data.
  explicit NameSet(std::size_t expected) { numbers_.reserve(expected); }
  // The number of an earlier variable of this name, else 0. The name must
  // outlive the set.
  std::size_t Add(std::string_view name, std::size_t number) {
    // emplace leaves an existing entry alone, so a repeat gets the number of the first holder: for
    // names A, B, A the third call returns 1.
    auto [at, added] = numbers_.emplace(name, number);
    return added ? 0 : at->second;
  }

 private:
  // Keys are views compared byte for byte, so names that differ only in case count as different.
  std::unordered_map<std::string_view, std::size_t> numbers_;
};

// ---- encoding

// Writes the fields, or, measuring, only counts their bytes and checks
// them as writing would.
class Writer {
 public:
  explicit Writer(const char* message, bool measuring = false) : message_(message), measuring_(measuring) {}

  void Byte(std::uint8_t value) {
    ++size_;
    if (!measuring_) out_ += static_cast<char>(value);
  }
  void Integer(std::uint32_t value) {
    size_ += kIntegerSize;
    if (measuring_) return;
    // Lowest byte first on any host: 258 goes out as 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) out_ += static_cast<char>((value >> shift) & 0xFF);
  }
  void Count(std::size_t count, const Field& field) { Integer(Checked(count, field)); }
  void String(std::string_view text, const Field& field) {
    Integer(Checked(text.size(), field));
    size_ += text.size();
    if (!measuring_) out_.append(text);
  }
  std::uint64_t Size() const { return size_; }
  [[noreturn]] void Fail(const std::string& reason) const {
    throw std::invalid_argument(std::string(message_) + ": " + reason);
  }
  std::string Take() { return std::move(out_); }

 private:
  // Must run before the narrowing to 32 bits, or a longer size would wrap to a small, wrong
  // length. Fail throws, so the return is reached only for sizes that fit.
  std::uint32_t Checked(std::size_t size, const Field& field) const {
    if (static_cast<std::uint64_t>(size) > kMaxFieldSize) Fail(Describe(field) + " is over 4 GiB - 1");
    return static_cast<std::uint32_t>(size);
  }

  const char* message_;
  const bool measuring_;
  std::string out_;
  // Kept in 64 bits because several fields, each within the limit, can together exceed 4 GiB.
  std::uint64_t size_ = 0;
};

// ---- decoding

class Reader {
 public:
  Reader(std::string_view data, const char* message, std::string& error)
      : data_(data), message_(message), error_(error) {}

  // Has to be the first read: it looks at byte 0 and sets the position to 1, wherever the Reader
  // stood.
  bool Version(std::uint8_t expected) {
    if (data_.empty()) return Fail("no data, not even the format version");
    const auto version = static_cast<std::uint8_t>(data_[0]);
    if (version != expected) {
      return Fail("format version " + std::to_string(version) + ", expected " + std::to_string(expected));
    }
    at_ = 1;
    return true;
  }

  // needs is put before the byte count in the reason: a string's length field with 3 bytes left
  // gives "(its length: 4 bytes needed, 3 bytes left)".
  bool Integer(std::uint32_t& value, const Field& field, const char* needs = "") {
    if (Left() < kIntegerSize) {
      return Fail(Describe(field) + " is cut short (" + needs + Bytes(kIntegerSize) + " needed, " + Bytes(Left()) +
                  " left)");
    }
    value = 0;
    for (std::size_t i = 0; i < kIntegerSize; ++i) {
      // The inner cast to an unsigned byte matters where char is signed: 0xFF would otherwise
      // extend to 0xFFFFFFFF and spoil the higher bytes.
      value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data_[at_ + i])) << (8 * i);
    }
    at_ += kIntegerSize;
    return true;
  }

  // A count of entries that take at least entrySize bytes each: more than
  // the bytes left can hold fails before anything is made for them.
  bool Count(std::size_t& count, std::size_t entrySize, const Field& field) {
    std::uint32_t value;
    if (!Integer(value, field)) return false;
    // Dividing avoids the overflow that count times entrySize could have. With 20 bytes left and
    // 8-byte entries the limit is 2, so a count of 3 fails. entrySize must not be 0.
    if (value > Left() / entrySize) {
      return Fail(Describe(field) + " " + std::to_string(value) + " is more than the " + Bytes(Left()) +
                  " left can hold");
    }
    count = value;
    return true;
  }

  // A string as a view into the data.
  bool View(std::string_view& text, const Field& field) {
    std::uint32_t length;
    if (!Integer(length, field, "its length: ")) return false;
    if (length > Left()) {
      return Fail(Describe(field) + " is cut short (" + Bytes(length) + " announced, " + Bytes(Left()) + " left)");
    }
    text = data_.substr(at_, length);
    at_ += length;
    return true;
  }

  bool String(std::string& text, const Field& field) {
    std::string_view view;
    if (!View(view, field)) return false;
    text.assign(view);
    return true;
  }

  bool End(const Field& last) {
    if (Left() != 0) return Fail(Bytes(Left()) + " after the " + Describe(last));
    return true;
  }

  bool Fail(const std::string& reason) {
    error_ = std::string(message_) + ": " + reason;
    return false;
  }

 private:
  // Cannot wrap: each read checks that its bytes are there before it moves at_, so at_ stays
  // within data_.
  std::size_t Left() const { return data_.size() - at_; }

  std::string_view data_;
  std::size_t at_ = 0;
  const char* message_;
  std::string& error_;
};

constexpr const char* kRequest = "request";
constexpr const char* kReply = "reply";

bool ReadEnvironment(Reader& reader, std::vector<std::pair<std::string, std::string>>& environment) {
  std::size_t count;
  // Two length fields are the least a pair can take, hence 8 bytes per entry.
  if (!reader.Count(count, 2 * kIntegerSize, {"environment count"})) return false;
  environment.reserve(count);
  NameSet names(count);
  for (std::size_t i = 1; i <= count; ++i) {
    // A view into the data rather than a local string, because names keeps it as a key after this
    // iteration ends.
    std::string_view name;
    std::string value;
    if (!reader.View(name, {"environment variable", i, "name"})) return false;
    if (std::string problem = NameProblem(name); !problem.empty()) {
      return reader.Fail("environment variable " + std::to_string(i) + " " + problem);
    }
    if (std::size_t earlier = names.Add(name, i); earlier != 0) {
      return reader.Fail("environment variable " + std::to_string(i) + " has the name of variable " +
                         std::to_string(earlier));
    }
    if (!reader.String(value, {"environment variable", i, "value"})) return false;
    environment.emplace_back(std::string(name), std::move(value));
  }
  return true;
}

}  // namespace

namespace {

void WriteRequest(Writer& writer, const Request& request) {
  writer.Byte(kRequestVersion);
  writer.Count(request.arguments.size(), {"argument count"});
  for (std::size_t i = 0; i < request.arguments.size(); ++i) writer.String(request.arguments[i], {"argument", i + 1});
  writer.String(request.workingDirectory, {"working directory"});
  writer.Count(request.environment.size(), {"environment count"});
  NameSet names(request.environment.size());
  for (std::size_t i = 0; i < request.environment.size(); ++i) {
    const auto& [name, value] = request.environment[i];
    const std::size_t number = i + 1;
    // The same two checks as in ReadEnvironment, so the decoder does not refuse a name that was
    // encoded here.
    if (std::string problem = NameProblem(name); !problem.empty()) {
      writer.Fail("environment variable " + std::to_string(number) + " " + problem);
    }
    if (std::size_t earlier = names.Add(name, number); earlier != 0) {
      writer.Fail("environment variable " + std::to_string(number) + " has the name of variable " +
                  std::to_string(earlier));
    }
    writer.String(name, {"environment variable", number, "name"});
    writer.String(value, {"environment variable", number, "value"});
  }
  writer.String(request.startupId, {"startup id"});
  writer.String(request.activationToken, {"activation token"});
  writer.String(request.applicationData, {"application data"});
}

}  // namespace

std::string EncodeRequest(const Request& request) {
  Writer writer(kRequest);
  WriteRequest(writer, request);
  return writer.Take();
}

std::uint64_t EncodedRequestSize(const Request& request) {
  Writer writer(kRequest, /*measuring=*/true);
  WriteRequest(writer, request);
  return writer.Size();
}

bool DecodeRequest(std::string_view data, Request& out, std::string& error) {
  Reader reader(data, kRequest, error);
  Request request;
  std::size_t count;
  if (!reader.Version(kRequestVersion)) return false;
  if (!reader.Count(count, kIntegerSize, {"argument count"})) return false;
  // Count has bounded this: with 4 bytes as the least per string, there are at most a quarter as
  // many strings as bytes left.
  request.arguments.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!reader.String(request.arguments[i], {"argument", i + 1})) return false;
  }
  if (!reader.String(request.workingDirectory, {"working directory"})) return false;
  if (!ReadEnvironment(reader, request.environment)) return false;
  if (!reader.String(request.startupId, {"startup id"})) return false;
  if (!reader.String(request.activationToken, {"activation token"})) return false;
  if (!reader.String(request.applicationData, {"application data"})) return false;
  if (!reader.End({"application data"})) return false;
  // Reached only when every field and the end check passed; filling a local first is what keeps
  // out untouched by a half-read request.
  out = std::move(request);
  return true;
}

std::string EncodeReply(const Reply& reply) {
  Writer writer(kReply);
  writer.Byte(kReplyVersion);
  // A negative status travels as its two's complement: -1 becomes 0xFFFFFFFF, and DecodeReply's
  // cast back to signed gives -1 again.
  writer.Integer(static_cast<std::uint32_t>(reply.status));
  writer.String(reply.text, {"text"});
  return writer.Take();
}

bool DecodeReply(std::string_view data, Reply& out, std::string& error) {
  Reader reader(data, kReply, error);
  Reply reply;
  std::uint32_t status;
  if (!reader.Version(kReplyVersion)) return false;
  if (!reader.Integer(status, {"exit status"})) return false;
  reply.status = static_cast<std::int32_t>(status);
  if (!reader.String(reply.text, {"text"})) return false;
  if (!reader.End({"text"})) return false;
  out = std::move(reply);
  return true;
}

}  // namespace uniqueinstance
