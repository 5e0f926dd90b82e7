// Byte streams with a position: a memory-backed one whose buffer can be used
// in place, and a string-backed one for text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace runtime {

enum class SeekOrigin { Beginning, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes at the position; returns how many were read.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes count bytes at the position, growing the stream as needed.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
  virtual std::int64_t Size() const = 0;
  // Cuts or grows (with zero bytes) the stream; the position is clamped.
  virtual void SetSize(std::int64_t size) = 0;

  std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(std::int64_t pos) { Seek(pos, SeekOrigin::Beginning); }
  // Replaces the whole content with count bytes; the position ends at 0.
  void Assign(const void* buffer, std::size_t count);
  // Copies the whole content of source, from its beginning, to this
  // stream's position. Returns the number of bytes copied.
  std::int64_t CopyFrom(TStream& source);
};

// A seekable stream over a byte vector. The position may pass the end; a
// write there fills the gap with zero bytes.
class TBufferStream : public TStream {
 public:
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(Bytes().size()); }
  void SetSize(std::int64_t size) override;

 protected:
  virtual std::string& Bytes() = 0;
  virtual const std::string& Bytes() const = 0;

 private:
  std::int64_t FPosition = 0;
};

class TMemoryStream : public TBufferStream {
 public:
  // The buffer's bytes, Size() of them; valid until the next change.
  const void* Memory() const { return FData.data(); }
  void* Memory() { return FData.data(); }
  void Clear() { SetSize(0); }

 protected:
  std::string& Bytes() override { return FData; }
  const std::string& Bytes() const override { return FData; }

 private:
  std::string FData;
};

class TStringStream : public TBufferStream {
 public:
  TStringStream() = default;
  explicit TStringStream(std::string data) : FData(std::move(data)) {}
  const std::string& DataString() const { return FData; }
  // Exchanges the content with data, without copying; the position goes
  // to 0.
  void Swap(std::string& data) {
    FData.swap(data);
    SetPosition(0);
  }

 protected:
  std::string& Bytes() override { return FData; }
  const std::string& Bytes() const override { return FData; }

 private:
  std::string FData;
};

// The whole content of a stream as 8-bit text, whatever its position.
std::string StreamToString(TStream& stream);

}  // namespace runtime
