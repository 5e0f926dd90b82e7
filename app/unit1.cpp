/*
 * Fills the window's memo with a list of command-line parameters, first this process's own, later
 * those passed in by an event. Both handlers replace the earlier contents with the same layout
 * (handler name, count, one line per parameter) and then bring the application to the front.
 */
#include "app/unit1.h"

#include "gui/application.h"

#include "runtime/cmdline.h"
#include "runtime/format.h"

TForm1* Form1 = nullptr;

namespace {
constexpr const char* kParameterLine = "Parameter %d/%d: \"%s\"";

void AddCountLine(gui::TStrings& lines, std::int32_t count) { lines.Add(runtime::Format("ParamCount: %d", count)); }
}  // namespace

void TForm1::DeclarePublished(runtime::Published& published) {
  // The compiler does not tie these strings to the members, so renaming a member leaves its
  // published name unchanged.
  published.Field("btnClose", btnClose);
  published.Field("memParam", memParam);
  published.Field("UniInstance", UniInstance);
  published.Method("btnCloseClick", this, &TForm1::btnCloseClick);
  published.Method("FormCreate", this, &TForm1::FormCreate);
  published.Method("UniInstanceOtherInstance", this, &TForm1::UniInstanceOtherInstance);
}

void TForm1::btnCloseClick(runtime::TObject*) { Close(); }

// Each listing goes into the memo as one batch, so that its window takes
// the whole list in one piece however long it is.
void TForm1::FormCreate(runtime::TObject*) {
  memParam->Lines().Update([](gui::TStrings& lines) {
    lines.Clear();
    lines.Add("FormCreate");
    const int count = runtime::ParamCount();
    AddCountLine(lines, count);
    for (int i = 1; i <= count; ++i) lines.Add(runtime::Format(kParameterLine, i, count, runtime::ParamStr(i)));
  });
  gui::Application->BringToFront();
}

void TForm1::UniInstanceOtherInstance(runtime::TObject*, std::int32_t ParamCount,
                                      const std::vector<std::string>& Parameters) {
  memParam->Lines().Update([&](gui::TStrings& lines) {
    lines.Clear();
    lines.Add("UniInstanceOtherInstance");
    AddCountLine(lines, ParamCount);
    // The vector counts from 0, the listing from 1: with ParamCount 2, Parameters[0] is shown as
    // 1/2. A ParamCount beyond the vector's size makes at() throw.
    for (std::int32_t i = 0; i < ParamCount; ++i)
      lines.Add(runtime::Format(kParameterLine, i + 1, ParamCount, Parameters.at(static_cast<std::size_t>(i))));
  });
  gui::Application->BringToFront();
}
