/*
 * Hands out the serve loop's descriptor for an outside event loop to watch.
 */
#include "guard/guard.h"
#include "guard/guard_impl.h"

namespace uniqueinstance {

int Guard::Fd() const { return impl_->loop_.Fd(); }

}  // namespace uniqueinstance
