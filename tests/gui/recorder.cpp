#include "tests/gui/recorder.h"

#include "gui/application.h"
#include "rtl/layout.h"

namespace guitest {

TRecordForm* RecordForm = nullptr;
bool FailInFormCreate = false;

namespace {
std::string FormState() {
  std::string s = RecordForm ? "form set" : "form empty";
  s += gui::Application && gui::Application->MainForm() ? ", main" : ", not main";
  return s;
}
}  // namespace

TRecorder::TRecorder(rtl::TComponent* owner) : rtl::TComponent(owner) {
  Log().push_back("create recorder (" + FormState() + ")");
}

void TRecorder::Loaded() {
  Log().push_back("loaded " + Name() + (IsLoading() ? "" : " (not loading?)"));
  if (failOnLoad) throw rtl::Exception("recorder " + Name() + " refuses to load");
  rtl::TComponent::Loaded();
}

bool TRecorder::SetProperty(const std::string& name, const rtl::PropertyValue& value) {
  if (name == "FailOnLoad") {
    failOnLoad = value.AsBoolean();
    return true;
  }
  return rtl::TComponent::SetProperty(name, value);
}

TRecordForm::TRecordForm(rtl::TComponent* owner) : gui::TForm(owner) {}

TRecordForm::~TRecordForm() { Log().push_back("destroying form"); }

void TRecordForm::Loaded() {
  Log().push_back("loaded form (" + FormState() + ")");
  gui::TForm::Loaded();
}

void TRecordForm::FormCreate(rtl::TObject*) {
  Log().push_back("FormCreate (" + FormState() + ")");
  if (FailInFormCreate) throw rtl::Exception("FormCreate failed");
}

void TRecordForm::ButtonClick(rtl::TObject*) { ++clicks; }

void TRecordForm::DeclarePublished(rtl::Published& published) {
  published.Field("memo", memo);
  published.Field("button", button);
  published.Field("first", first);
  published.Field("second", second);
  published.Method("FormCreate", this, &TRecordForm::FormCreate);
  published.Method("ButtonClick", this, &TRecordForm::ButtonClick);
}

}  // namespace guitest
