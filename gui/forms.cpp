/*
 * Builds a form from the layout stored for its class and manages its window's visibility, client
 * size and closing. LoadFromResource relies on the virtual ClassName and DeclarePublished, so it
 * has to run after the constructors, when calls reach the derived class. Reading the layout comes
 * first, then the loaded notifications, then OnCreate.
 */
#include "gui/forms.h"

#include "gui/application.h"
#include "gui/layout.h"
#include "gui/layoutresource.h"
#include "runtime/format.h"

namespace gui {

bool RequireDerivedFormResource = false;

TCustomForm::TCustomForm(runtime::TComponent* owner) : TControl(owner) {}

TCustomForm::~TCustomForm() {
  // Components first, newest first, while the form is still whole.
  DestroyComponents();
  if (Application) Application->FormDestroyed(*this);
}

void TCustomForm::SetClientSize(int width, int height) {
  FClientWidth = width;
  FClientHeight = height;
  if (HandleAllocated()) Handle().SetBounds(Left(), Top(), FClientWidth, FClientHeight);
}

void TCustomForm::Show() {
  // The window and all its controls first: a window that appears before
  // its controls exist can be seen (and found by other programs) empty.
  Handle();
  // Set only after Handle(), because InitHandle applies FVisible to the new window before the
  // child peers are made; setting it earlier would show the window without its controls.
  FVisible = true;
  Handle().SetVisible(true);
}

void TCustomForm::Hide() {
  FVisible = false;
  if (HandleAllocated()) Handle().SetVisible(false);
}

void TCustomForm::Close() {
  Hide();
  // Closing only hides a form; the object stays alive, and the application is told to terminate
  // only for its main form.
  if (Application && Application->MainForm() == this) Application->Terminate();
}

bool TCustomForm::SetProperty(const std::string& name, const runtime::PropertyValue& value) {
  if (name == "ClientWidth")
    SetClientSize(value.AsInt32(), FClientHeight);
  else if (name == "ClientHeight")
    SetClientSize(FClientWidth, value.AsInt32());
  else if (name == "OnCreate")
    OnCreate = value.AsMethod<TNotifyEvent>();
  else
    return TControl::SetProperty(name, value);
  return true;
}

void TCustomForm::InitHandle(NativeControl& handle) {
  TControl::InitHandle(handle);
  handle.SetVisible(FVisible);
}

void TCustomForm::LoadFromResource() {
  const std::string className(ClassName());
  std::optional<std::string> resource = FindLayoutResource(className);
  if (!resource) {
    // Without a layout, and with the flag off, the form stays as constructed: no loaded
    // notifications are sent, but OnCreate still runs.
    if (RequireDerivedFormResource)
      throw runtime::ELayoutError(runtime::Format("Form resource %s not found", className));
  } else {
    runtime::Published published;
    DeclarePublished(published);
    gui::LayoutObject layout = gui::ParseLayout(*resource, className);
    gui::LayoutLoadResult result;
    gui::ReadLayout(
        layout, *this, published, className,
        [](runtime::TComponent* child, runtime::TComponent* parent) {
          // Only a control under another control gets a visual parent. For other components a cast
          // gives null and the link is skipped.
          auto* control = dynamic_cast<TControl*>(child);
          auto* parentControl = dynamic_cast<TControl*>(parent);
          if (control && parentControl) control->SetParent(parentControl);
        },
        result);
    // The form first, then its components in layout order.
    Loaded();
    for (runtime::TComponent* component : result.created) component->Loaded();
  }
  if (OnCreate) {
    // An error in the handler is shown and the form stays usable by the caller; with no
    // application object to show it, the error goes on to the caller. Layout errors above are not
    // caught here.
    try {
      OnCreate(this);
    } catch (const std::exception& e) {
      if (Application)
        Application->ShowException(e);
      else
        throw;
    }
  }
}

}  // namespace gui
