// Windows: a program with windows gets no signal to end it; a logout comes
// as window messages, and the message-window transport leaves no file to
// remove. Nothing to take.
#include "gui/signals.h"

namespace gui {

struct EndSignals::State {};

EndSignals::EndSignals(runtime::EventLoop&, std::function<void()>) {}

EndSignals::~EndSignals() = default;

bool EndSignals::Pending() const { return false; }

}  // namespace gui
