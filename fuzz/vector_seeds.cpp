// Writes the protocol's test vectors (tests/vectors, docs/protocol.md) as
// seed inputs of a fuzz target, in that target's input format, so that
// scripts/fuzz starts each run from them as well as from the checked-in
// corpus: every case's bytes, the rejected ones included.
//
//   vector_seeds VECTORS_DIR TARGET OUTDIR
//
// fuzz_request: the bytes of request.txt and reply.txt as they are.
// fuzz_params: parameters.txt's data, then its type as fuzz_params reads a
// count from the back (a type above 4096, which it cannot state, as 4096).
// fuzz_framereader: frames_unix.txt's client bytes, then the options and
// piece sizes fuzz_framereader reads from the back: whole, and byte by
// byte with the spare buffer for a short one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/vectors.h"

namespace {

using testing_support::VectorCase;

// The trailer fuzz_framereader reads from the back: options, then each
// piece's size in two bytes, high byte first as read.
std::string FrameReaderInput(const std::string& wire, const std::vector<std::size_t>& pieces, std::uint8_t options) {
  std::string trailer(1, static_cast<char>(options));
  for (std::size_t piece : pieces) {
    trailer += static_cast<char>(piece >> 8);
    trailer += static_cast<char>(piece & 0xFF);
  }
  return wire + std::string(trailer.rbegin(), trailer.rend());
}

constexpr std::size_t kMaxPiece = 512;  // fuzz_framereader's

std::string ParamsInput(std::int64_t type, const std::string& data) {
  // A kind byte below 0xe0: a count from -2 to 40 in one byte.
  if (type >= -2 && type <= 40) return data + static_cast<char>(type + 2) + '\0';
  // Kind 0xf0: a count from INT32_MIN to 4096 in four bytes, the most
  // significant read first (last in the input).
  const std::uint32_t raw = static_cast<std::uint32_t>((type > 4096 ? 4096 : type) + 2147483648LL);
  std::string out = data;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((raw >> shift) & 0xFF);
  return out + '\xf0';
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vector_seeds VECTORS_DIR TARGET OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1], target = argv[2], out = argv[3];
  auto read = [&](const char* file) { return testing_support::ReadVectors(dir + "/" + file); };
  int written = 0;
  auto seed = [&](const std::string& name, const std::string& bytes) {
    if (!Write(out + "/vector_" + name, bytes)) throw testing_support::VectorError(out + ": cannot write " + name);
    ++written;
  };
  try {
    if (target == "fuzz_request") {
      for (const char* file : {"request", "reply"}) {
        for (const VectorCase& c : read((std::string(file) + ".txt").c_str())) seed(file + ("_" + c.name), c.bytes);
      }
    } else if (target == "fuzz_params") {
      for (const VectorCase& c : read("parameters.txt")) {
        const testing_support::VectorLine* type = c.Find("type");
        if (!type) throw testing_support::VectorError("case " + c.name + " has no type");
        seed("parameters_" + c.name, ParamsInput(testing_support::Integer(type->rest), c.bytes));
      }
    } else if (target == "fuzz_framereader") {
      for (const VectorCase& c : read("frames_unix.txt")) {
        const testing_support::VectorLine* from = c.Find("from");
        if (!from || from->rest != "client" || c.bytes.empty()) continue;
        std::vector<std::size_t> pieces;
        for (std::size_t at = 0; at < c.bytes.size(); at += kMaxPiece)
          pieces.push_back(std::min(kMaxPiece, c.bytes.size() - at));
        seed("frames_" + c.name, FrameReaderInput(c.bytes, pieces, 0));
        if (c.bytes.size() <= 64)
          seed("frames_" + c.name + "_bytewise",
               FrameReaderInput(c.bytes, std::vector<std::size_t>(c.bytes.size(), 1), 1));
      }
    }  // the other targets read no protocol: no vectors
  } catch (const testing_support::VectorError& e) {
    std::fprintf(stderr, "vector_seeds: %s\n", e.what());
    return 1;
  }
  std::printf("%d\n", written);
  return 0;
}
