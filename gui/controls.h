// Controls of the GUI class library: the model objects behind memo, button
// and form. Their state lives here; the native peer is made on first need.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/widgetset.h"
#include "runtime/component.h"

namespace gui {

using runtime::TNotifyEvent;

class TControl : public runtime::TComponent {
 public:
  explicit TControl(runtime::TComponent* owner);
  ~TControl() override;

  virtual ControlKind Kind() const = 0;

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetBounds(int left, int top, int width, int height);
  int TabOrder() const { return FTabOrder; }
  void SetTabOrder(int order) { FTabOrder = order; }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);

  TControl* Parent() const { return FParent; }
  void SetParent(TControl* parent);
  const std::vector<TControl*>& Controls() const { return FControls; }

  // The native peer, made on first call (with its parent's and children's).
  NativeControl& Handle();
  bool HandleAllocated() const { return FHandle != nullptr; }

  bool SetProperty(const std::string& name, const runtime::PropertyValue& value) override;

  // A user action on the native peer, reported by the widget set from a
  // callback of the window system. It never throws: an error a handler
  // raises is kept and rethrown by the loop, which shows it. Virtual only so
  // that the Qt module, which does not link the program's code, can reach
  // it (a final one would be called directly, by symbol); what each event
  // does is up to the Native* handlers below, which classes override.
  virtual void NativeNotify(NativeEvent event, const std::string& text) noexcept;

 protected:
  virtual void NativeClicked() {}
  virtual void NativeCloseRequested() {}
  virtual void NativeTextEdited(const std::string&) {}

  // Pushes the model's state into a freshly made peer.
  virtual void InitHandle(NativeControl& handle);
  virtual std::pair<int, int> NativeSize() const { return {FWidth, FHeight}; }

 private:
  void CreateHandleTree();

  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0, FTabOrder = -1;
  std::string FCaption;
  TControl* FParent = nullptr;
  std::vector<TControl*> FControls;
  std::unique_ptr<NativeControl> FHandle;
};

// A list of text lines that tells its owner about its changes. Between
// BeginUpdate and the matching EndUpdate (they nest) the owner hears
// nothing; the outermost EndUpdate tells it once, if anything changed. A
// memo thus hands a whole listing to its native control in one piece.
class TStrings {
 public:
  explicit TStrings(std::function<void()> onChange) : FOnChange(std::move(onChange)) {}
  void Clear();
  void Add(const std::string& line);
  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& operator[](int i) const { return FLines.at(static_cast<std::size_t>(i)); }
  const std::vector<std::string>& Items() const { return FLines; }
  // The lines joined by line breaks.
  std::string Text() const;
  // Replaces the lines without telling the owner (used for user edits).
  void AssignQuietly(std::vector<std::string> lines) { FLines = std::move(lines); }

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // Runs fill(*this) inside BeginUpdate/EndUpdate. When fill fails, the
  // update still ends and the owner is told of what changed before the
  // failure, so that nothing stays held; then the failure goes on.
  template <class Fill>
  void Update(Fill&& fill) {
    BeginUpdate();
    try {
      fill(*this);
    } catch (...) {
      EndUpdateAfterFailure();
      throw;
    }
    EndUpdate();
  }

 private:
  void Changed();
  void EndUpdateAfterFailure() noexcept;

  std::vector<std::string> FLines;
  std::function<void()> FOnChange;
  int FUpdateCount = 0;
  bool FChangedInUpdate = false;
};

class TMemo : public TControl {
 public:
  static constexpr std::string_view kClassName = "TMemo";
  explicit TMemo(runtime::TComponent* owner);
  std::string_view ClassName() const override { return kClassName; }
  ControlKind Kind() const override { return ControlKind::Memo; }

  TStrings& Lines() { return FLines; }
  const TStrings& Lines() const { return FLines; }

 protected:
  void NativeTextEdited(const std::string& text) override;
  void InitHandle(NativeControl& handle) override;

 private:
  TStrings FLines;
};

class TButton : public TControl {
 public:
  static constexpr std::string_view kClassName = "TButton";
  explicit TButton(runtime::TComponent* owner) : TControl(owner) {}
  std::string_view ClassName() const override { return kClassName; }
  ControlKind Kind() const override { return ControlKind::Button; }

  TNotifyEvent OnClick;
  void Click();

  bool SetProperty(const std::string& name, const runtime::PropertyValue& value) override;

 protected:
  void NativeClicked() override { Click(); }
};

}  // namespace gui
