/*
 * Keeps the state of controls in model objects and mirrors it into native peers that are made only
 * once a handle is needed. Bounds, captions and memo lines are stored first and pushed to the peer
 * only if there is one; a peer made later receives the stored state through InitHandle. In the
 * other direction, user actions enter through NativeNotify, which hands them to the Native*
 * handlers. A string list reports its changes through a callback, which a memo uses to resend its
 * lines.
 */
#include "gui/controls.h"

#include <algorithm>

#include "gui/platform.h"
#include "runtime/exception.h"
#include "runtime/looperror.h"
#include "runtime/published.h"

namespace gui {

TControl::TControl(runtime::TComponent* owner) : runtime::TComponent(owner) {}

// Detaching a child erases it from FControls, so the loop walks a copy. Children are unparented
// here, not deleted.
TControl::~TControl() {
  // Children go first: they may still point here.
  for (TControl* child : std::vector<TControl*>(FControls)) child->SetParent(nullptr);
  SetParent(nullptr);
  // SetParent returns early for a control without a parent, so a top-level peer is still held at
  // this point.
  FHandle.reset();
}

void TControl::SetBounds(int left, int top, int width, int height) {
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  if (FHandle) {
    // A form overrides NativeSize with its client size, so the peer's size need not be FWidth by
    // FHeight.
    auto [w, h] = NativeSize();
    FHandle->SetBounds(FLeft, FTop, w, h);
  }
}

void TControl::SetCaption(const std::string& caption) {
  FCaption = caption;
  if (FHandle) FHandle->SetText(FCaption);
}

void TControl::SetParent(TControl* parent) {
  if (parent == FParent) return;
  if (FParent) {
    auto& siblings = FParent->FControls;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    FHandle.reset();  // a native child cannot outlive or move between parents
  }
  FParent = parent;
  if (FParent) {
    FParent->FControls.push_back(this);
    // Under a parent that already has a peer, the new child gets one at once; otherwise it waits
    // until the parent's tree is made.
    if (FParent->FHandle) CreateHandleTree();
  }
}

NativeControl& TControl::Handle() {
  if (!FHandle) {
    if (FParent) FParent->Handle();  // makes this one too
    if (!FHandle) CreateHandleTree();
  }
  return *FHandle;
}

void TControl::CreateHandleTree() {
  NativeControl* parentHandle = FParent ? &FParent->Handle() : nullptr;
  // Asking for the parent's peer may have built the whole tree below it, this control included;
  // going on would replace that peer. During the recursion below, FHandle is already set, so a
  // child's call to its parent's Handle() returns at once.
  if (FHandle) return;
  FHandle = platform::GetWidgetSet().CreateControl(*this, parentHandle);
  if (!FHandle) throw runtime::Exception("Cannot create the window of " + Name());
  InitHandle(*FHandle);
  // Children in tab order, so the native focus chain follows it; those
  // without a tab order keep their creation order after the others.
  std::vector<TControl*> children(FControls);
  std::stable_sort(children.begin(), children.end(), [](TControl* a, TControl* b) {
    // Tab orders 2, -1, 0, -1 get the keys 2, INT32_MAX, 0, INT32_MAX and so come out as 0, 2, -1,
    // -1; the stable sort keeps the two equal keys in their old order.
    auto key = [](TControl* c) { return c->FTabOrder < 0 ? INT32_MAX : c->FTabOrder; };
    return key(a) < key(b);
  });
  for (TControl* child : children)
    if (!child->FHandle) child->CreateHandleTree();
}

void TControl::InitHandle(NativeControl& handle) {
  auto [w, h] = NativeSize();
  handle.SetBounds(FLeft, FTop, w, h);
  if (Kind() != ControlKind::Memo) handle.SetText(FCaption);
}

void TControl::NativeNotify(NativeEvent event, const std::string& text) noexcept {
  try {
    switch (event) {
      case NativeEvent::Clicked:
        NativeClicked();
        break;
      case NativeEvent::CloseRequested:
        NativeCloseRequested();
        break;
      case NativeEvent::TextEdited:
        NativeTextEdited(text);
        break;
    }
  } catch (...) {
    // The function is noexcept, so anything that got past this catch would end the program.
    runtime::ReportLoopError(std::current_exception());
  }
}

// Derived classes try their own names first and fall back to this one. A false result means that
// no class in the chain knows the name, which the layout reader turns into an error.
bool TControl::SetProperty(const std::string& name, const runtime::PropertyValue& value) {
  if (name == "Left")
    SetBounds(value.AsInt32(), FTop, FWidth, FHeight);
  else if (name == "Top")
    SetBounds(FLeft, value.AsInt32(), FWidth, FHeight);
  else if (name == "Width")
    SetBounds(FLeft, FTop, value.AsInt32(), FHeight);
  else if (name == "Height")
    SetBounds(FLeft, FTop, FWidth, value.AsInt32());
  else if (name == "TabOrder")
    SetTabOrder(value.AsInt32());
  else if (name == "Caption")
    SetCaption(value.AsString());
  else
    return runtime::TComponent::SetProperty(name, value);
  return true;
}

// ---- TStrings ----

void TStrings::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
    return;
  }
  if (FOnChange) FOnChange();
}

void TStrings::Clear() {
  if (FLines.empty()) return;
  FLines.clear();
  Changed();
}

void TStrings::Add(const std::string& line) {
  FLines.push_back(line);
  Changed();
}

void TStrings::EndUpdate() {
  if (FUpdateCount == 0) throw runtime::Exception("EndUpdate without a matching BeginUpdate");
  if (--FUpdateCount > 0 || !FChangedInUpdate) return;
  // Cleared before the callback runs, so that a callback that throws does not leave a stale flag
  // for the next update.
  FChangedInUpdate = false;
  if (FOnChange) FOnChange();
}

void TStrings::EndUpdateAfterFailure() noexcept {
  try {
    EndUpdate();
  } catch (...) {
    // The failure being raised already says what went wrong; the owner
    // missing this change is second to it.
  }
}

std::string TStrings::Text() const { return JoinLines(FLines, "\n"); }

// ---- TMemo ----

TMemo::TMemo(runtime::TComponent* owner)
    : TControl(owner), FLines([this] {
        // Lines added before the peer exists must not create it; InitHandle sends them all when it
        // is made.
        if (HandleAllocated()) Handle().SetLines(FLines.Items());
      }) {}

void TMemo::InitHandle(NativeControl& handle) {
  TControl::InitHandle(handle);
  handle.SetLines(FLines.Items());
}

// Splits at each line break: "a\n" gives "a" and an empty line. Empty text would give one empty
// line, so it is cleared to none. The lines are stored quietly because the peer already shows
// them, and a notification would send them back to it.
void TMemo::NativeTextEdited(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (text.empty()) lines.clear();
  FLines.AssignQuietly(std::move(lines));
}

// ---- TButton ----

void TButton::Click() {
  if (OnClick) OnClick(this);
}

bool TButton::SetProperty(const std::string& name, const runtime::PropertyValue& value) {
  if (name == "OnClick") {
    OnClick = value.AsMethod<TNotifyEvent>();
    return true;
  }
  return TControl::SetProperty(name, value);
}

}  // namespace gui
