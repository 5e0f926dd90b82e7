// An owned kernel handle (a mutex, an event), closed when its owner goes.
#pragma once

#include <windows.h>

#include <utility>

namespace channel {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  // Takes over handle; null (what the Create and Open functions give on
  // failure) leaves it empty.
  explicit UniqueHandle(HANDLE handle) : FHandle(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : FHandle(std::exchange(other.FHandle, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      FHandle = std::exchange(other.FHandle, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }
  void Reset() {
    if (FHandle) CloseHandle(FHandle);
    FHandle = nullptr;
  }

 private:
  HANDLE FHandle = nullptr;
};

}  // namespace channel
