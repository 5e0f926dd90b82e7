/*
 * Writes each step in the life of the test forms and recorders to the shared Log(), in the order
 * it happens, so a test can compare the sequence. Several entries also carry a snapshot of the
 * globals RecordForm and gui::Application, and two switches make loading or FormCreate throw.
 */
#include "tests/gui/recorder.h"

#include "gui/application.h"
#include "runtime/published.h"

namespace guitest {

TRecordForm* RecordForm = nullptr;
bool FailInFormCreate = false;

namespace {
// With RecordForm assigned but no main form yet, this gives "form set, not main"; a null
// Application also reads as "not main".
std::string FormState() {
  std::string s = RecordForm ? "form set" : "form empty";
  s += gui::Application && gui::Application->MainForm() ? ", main" : ", not main";
  return s;
}
}  // namespace

TRecorder::TRecorder(runtime::TComponent* owner) : runtime::TComponent(owner) {
  Log().push_back("create recorder (" + FormState() + ")");
}

void TRecorder::Loaded() {
  // Logged before the throw, so a recorder that refuses to load still leaves its entry.
  Log().push_back("loaded " + Name() + (IsLoading() ? "" : " (not loading?)"));
  if (failOnLoad) throw runtime::Exception("recorder " + Name() + " refuses to load");
  runtime::TComponent::Loaded();
}

bool TRecorder::SetProperty(const std::string& name, const runtime::PropertyValue& value) {
  // Takes effect only if set before Loaded runs.
  if (name == "FailOnLoad") {
    failOnLoad = value.AsBoolean();
    return true;
  }
  return runtime::TComponent::SetProperty(name, value);
}

TRecordForm::TRecordForm(runtime::TComponent* owner) : gui::TForm(owner) {}

TRecordForm::~TRecordForm() { Log().push_back("destroying form"); }

void TRecordForm::Loaded() {
  Log().push_back("loaded form (" + FormState() + ")");
  gui::TForm::Loaded();
}

void TRecordForm::FormCreate(runtime::TObject*) {
  Log().push_back("FormCreate (" + FormState() + ")");
  if (FailInFormCreate) throw runtime::Exception("FormCreate failed");
}

void TRecordForm::ButtonClick(runtime::TObject*) { ++clicks; }

// TFailForm inherits these names unchanged.
void TRecordForm::DeclarePublished(runtime::Published& published) {
  published.Field("memo", memo);
  published.Field("button", button);
  published.Field("first", first);
  published.Field("second", second);
  published.Method("FormCreate", this, &TRecordForm::FormCreate);
  published.Method("ButtonClick", this, &TRecordForm::ButtonClick);
}

}  // namespace guitest
