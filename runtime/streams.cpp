/*
 * Builds the whole-stream helpers of TStream on its virtual primitives, which TBufferStream
 * supplies over the string that Bytes() returns. Reading, writing and seeking share one position,
 * so each transfer sets where the next begins. StreamToString reads the two known stream types in
 * place and copies others through CopyFrom.
 */
#include "runtime/streams.h"

#include <algorithm>
#include <cstring>

#include "runtime/exception.h"

namespace runtime {

void TStream::Assign(const void* buffer, std::size_t count) {
  SetSize(0);
  SetPosition(0);
  if (count) Write(buffer, count);
  SetPosition(0);
}

// The source is left at its end. For example, 150000 bytes in a memory stream go over in chunks of
// 65536, 65536 and 18928.
std::int64_t TStream::CopyFrom(TStream& source) {
  source.SetPosition(0);
  char chunk[65536];
  std::int64_t total = 0;
  for (;;) {
    std::size_t n = source.Read(chunk, sizeof chunk);
    if (n == 0) break;
    Write(chunk, n);
    total += static_cast<std::int64_t>(n);
  }
  return total;
}

std::size_t TBufferStream::Read(void* buffer, std::size_t count) {
  const std::string& data = Bytes();
  // The position may lie past the end; returning here keeps the unsigned subtraction below from
  // wrapping.
  if (FPosition >= static_cast<std::int64_t>(data.size())) return 0;
  std::size_t available = data.size() - static_cast<std::size_t>(FPosition);
  std::size_t n = std::min(count, available);
  std::memcpy(buffer, data.data() + FPosition, n);
  FPosition += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TBufferStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  std::string& data = Bytes();
  std::size_t end = static_cast<std::size_t>(FPosition) + count;
  // With 10 bytes held, writing 3 at position 2 keeps the size, while writing 3 at position 12
  // grows it to 15 and leaves bytes 10 and 11 zero.
  if (end > data.size()) data.resize(end);
  std::memcpy(data.data() + FPosition, buffer, count);
  FPosition = static_cast<std::int64_t>(end);
  return count;
}

std::int64_t TBufferStream::Seek(std::int64_t offset, SeekOrigin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case SeekOrigin::Beginning:
      base = 0;
      break;
    case SeekOrigin::Current:
      base = FPosition;
      break;
    case SeekOrigin::End:
      base = Size();
      break;
  }
  std::int64_t target = base + offset;
  // Thrown before FPosition changes, so a failed seek leaves the position as it was.
  if (target < 0) throw Exception("Stream seek before the beginning");
  FPosition = target;
  return FPosition;
}

void TBufferStream::SetSize(std::int64_t size) {
  if (size < 0) throw Exception("Negative stream size");
  Bytes().resize(static_cast<std::size_t>(size));
  FPosition = std::min(FPosition, size);
}

std::string StreamToString(TStream& stream) {
  if (auto* s = dynamic_cast<TStringStream*>(&stream)) return s->DataString();
  if (auto* m = dynamic_cast<TMemoryStream*>(&stream))
    return std::string(static_cast<const char*>(m->Memory()), static_cast<std::size_t>(m->Size()));
  TStringStream copy;
  copy.CopyFrom(stream);
  return copy.DataString();
}

}  // namespace runtime
