/*
 * Holds one process-wide loop pointer, null until a loop is installed.
 */
#include "rtl/eventloop_unix.h"

namespace rtl {
namespace {
EventLoop* gLoop = nullptr;
}
EventLoop* CurrentEventLoop() { return gLoop; }
void SetCurrentEventLoop(EventLoop* loop) { gLoop = loop; }
}  // namespace rtl
