/*
 * Gives tests an epoll loop through MakeBackEnd, which one program can define only once.
 */
#include "rtl/epollloop_unix.h"
#include "tests/rtl/loop_support.h"

namespace rtltest {

std::unique_ptr<rtl::EventLoopBackEnd> MakeBackEnd(rtl::EventLoopHost& host) {
  return std::make_unique<rtl::EpollLoop>(host);
}

}  // namespace rtltest
