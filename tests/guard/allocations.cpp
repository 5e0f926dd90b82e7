#include "tests/guard/allocations.h"

#include <cstdlib>
#include <new>

namespace {

// One watch at a time, on the test's thread.
bool gWatching = false;
std::size_t gLargest = 0;
std::size_t gTotal = 0;

void* Allocate(std::size_t size) {
  if (gWatching) {
    if (size > gLargest) gLargest = size;
    gTotal += size;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// The other forms (nothrow, sized delete) end up in these.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace testing_support {

AllocationWatch::AllocationWatch() {
  gLargest = 0;
  gTotal = 0;
  gWatching = true;
}
AllocationWatch::~AllocationWatch() { gWatching = false; }
std::size_t AllocationWatch::Largest() const { return gLargest; }
std::size_t AllocationWatch::Total() const { return gTotal; }

}  // namespace testing_support
