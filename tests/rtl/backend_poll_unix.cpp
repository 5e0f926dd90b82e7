/*
 * Defines the same MakeBackEnd over poll, so link it instead of the epoll one.
 */
#include "rtl/pollloop_unix.h"
#include "tests/rtl/loop_support.h"

namespace rtltest {

std::unique_ptr<rtl::EventLoopBackEnd> MakeBackEnd(rtl::EventLoopHost& host) {
  return std::make_unique<rtl::PollLoop>(host);
}

}  // namespace rtltest
