// The request message and its reply (guard/request.h): any bytes, read as
// request data and as reply data. A decode either fails with a reason of
// its message or succeeds, and then, the format having one encoding for
// each value, encoding what it read gives back the input byte for byte.
//
// Input: the data itself, the same bytes for both.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "guard/request.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "request: %s %s\n", what, detail.c_str());
  std::abort();
}

void CheckRequest(std::string_view data) {
  uniqueinstance::Request request;
  std::string error;
  if (!uniqueinstance::DecodeRequest(data, request, error)) {
    if (!error.starts_with("request: ")) Fail("a failed request decode without its reason:", error);
    if (request != uniqueinstance::Request{}) Fail("a failed request decode changed its output");
    return;
  }
  if (!error.empty()) Fail("a request decode succeeded with a reason:", error);
  std::string again;
  try {
    again = uniqueinstance::EncodeRequest(request);
  } catch (const std::invalid_argument& e) {
    Fail("a decoded request does not encode:", e.what());
  }
  if (again != data) Fail("a decoded request does not encode back to its data");
}

void CheckReply(std::string_view data) {
  uniqueinstance::Reply reply;
  std::string error;
  if (!uniqueinstance::DecodeReply(data, reply, error)) {
    if (!error.starts_with("reply: ")) Fail("a failed reply decode without its reason:", error);
    if (reply != uniqueinstance::Reply{}) Fail("a failed reply decode changed its output");
    return;
  }
  if (!error.empty()) Fail("a reply decode succeeded with a reason:", error);
  if (uniqueinstance::EncodeReply(reply) != data) Fail("a decoded reply does not encode back to its data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckRequest(bytes);
  CheckReply(bytes);
  return 0;
}
