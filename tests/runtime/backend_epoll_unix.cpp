/*
 * Makes an epoll loop the back end that the shared loop tests run on.
 */
#include "runtime/epollloop_unix.h"
#include "tests/runtime/loop_support.h"

namespace rtltest {

std::unique_ptr<runtime::EventLoopBackEnd> MakeBackEnd(runtime::EventLoopHost& host) {
  return std::make_unique<runtime::EpollLoop>(host);
}

}  // namespace rtltest
