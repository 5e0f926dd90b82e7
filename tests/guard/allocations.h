// What the code under test asks of the heap: this test program replaces the
// global operator new, and while an AllocationWatch lives it notes every
// request. Tells a decoder that sizes a buffer by what a header announces
// from one that sizes it by the bytes it has.
#pragma once

#include <cstddef>

namespace testing_support {

class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // The largest single request and the sum of all, in bytes, since the
  // watch began.
  std::size_t Largest() const;
  std::size_t Total() const;
};

}  // namespace testing_support
