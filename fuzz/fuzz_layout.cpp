// The layout reader, as a form loads its layout: ParseLayout, then
// ReadLayout onto a small form (a memo, a button and their handlers, as
// the main window has). Any text either loads or fails with the layout
// error that names the source and a line of the text; nothing else may
// escape and nothing may crash. A layout that loads has made one component
// per object below the root, named, parented and bound to its field as
// the text says.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "gui/forms.h"
#include "gui/layout.h"

namespace {

const std::string kSource = "TFuzzForm";

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "layout: %s %s\n", what, detail.c_str());
  std::abort();
}

class TFuzzForm : public gui::TForm {
 public:
  static constexpr std::string_view kClassName = "TFuzzForm";
  using gui::TForm::TForm;
  std::string_view ClassName() const override { return kClassName; }

  void Declare(runtime::Published& published) {
    published.Field("memo", memo);
    published.Field("button", button);
    published.Method("FormCreate", this, &TFuzzForm::FormCreate);
    published.Method("ButtonClick", this, &TFuzzForm::FormCreate);
    published.Method("LinesChanged", this, &TFuzzForm::LinesChanged);
  }
  void FormCreate(runtime::TObject*) {}
  void LinesChanged(runtime::TObject*, int) {}

  gui::TMemo* memo = nullptr;
  gui::TButton* button = nullptr;
};

// The error names the source and a line that the text has.
void CheckError(const std::exception& e, std::string_view text) {
  const std::string what = e.what();
  const std::string prefix = "Error in layout " + kSource + ", line ";
  if (what.rfind(prefix, 0) != 0) Fail("an error that names no line:", what);
  const long line = std::strtol(what.c_str() + prefix.size(), nullptr, 10);
  const auto lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (line < 1 || line > lines) Fail("an error naming a line the text does not have:", what);
}

std::size_t CountObjects(const gui::LayoutObject& object) {
  std::size_t n = 0;
  for (const gui::LayoutObject& child : object.children) n += 1 + CountObjects(child);
  return n;
}

// Walks the layout in order beside the components made from it.
void CheckLoaded(const gui::LayoutObject& object, const gui::TControl* parent, const TFuzzForm& form,
                 const gui::LayoutLoadResult& result, std::size_t& next) {
  for (const gui::LayoutObject& child : object.children) {
    runtime::TComponent* made = result.created.at(next++);
    if (made->Name() != child.name || made->ClassName() != child.className) Fail("a component unlike its object");
    if (made->Owner() != &form) Fail("a component the form does not own");
    const auto* control = dynamic_cast<const gui::TControl*>(made);
    if (control && control->Parent() != parent) Fail("a control on the wrong parent");
    if (child.name == "memo" && form.memo != made) Fail("field memo not bound");
    if (child.name == "button" && form.button != made) Fail("field button not bound");
    CheckLoaded(child, control ? control : parent, form, result, next);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TFuzzForm form(nullptr);
  runtime::Published published;
  form.Declare(published);
  gui::LayoutObject layout;
  gui::LayoutLoadResult result;
  try {
    layout = gui::ParseLayout(text, kSource);
    // Parented as TCustomForm::LoadFromResource does.
    gui::ReadLayout(
        layout, form, published, kSource,
        [](runtime::TComponent* child, runtime::TComponent* parent) {
          auto* control = dynamic_cast<gui::TControl*>(child);
          auto* parentControl = dynamic_cast<gui::TControl*>(parent);
          if (control && parentControl) control->SetParent(parentControl);
        },
        result);
  } catch (const runtime::ELayoutError& e) {
    CheckError(e, text);
    return 0;
  } catch (const std::exception& e) {
    Fail("an error that is no layout error:", e.what());
  }
  if (form.Name() != layout.name) Fail("the form is not named as its object");
  if (result.created.size() != CountObjects(layout) || form.ComponentCount() != static_cast<int>(result.created.size()))
    Fail("not one component per object");
  std::size_t next = 0;
  CheckLoaded(layout, &form, form, result, next);
  return 0;
}
