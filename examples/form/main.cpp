// One window per user and desktop: the first start shows its form, a later
// start hands its parameters to it and ends. The guard (Guard in
// mainform.layout) decides which, while the form loads.
#include <cstdint>
#include <string>
#include <vector>

#include "component/uniqueinstance.h"
#include "gui/application.h"
#include "runtime/cmdline.h"

class TMainForm : public gui::TForm {
 public:
  static constexpr std::string_view kClassName = "TMainForm";
  using gui::TForm::TForm;
  std::string_view ClassName() const override { return kClassName; }

  gui::TMemo* memLog = nullptr;
  TUniqueInstance* Guard = nullptr;

  // Runs in the first start only: a later one has ended before.
  void FormCreate(runtime::TObject*) {
    memLog->Lines().Add("started with " + std::to_string(runtime::ParamCount()));
    for (int i = 1; i <= runtime::ParamCount(); ++i) memLog->Lines().Add(runtime::ParamStr(i));
  }

  // A later start's parameters, in the first start.
  void GuardOtherInstance(runtime::TObject*, std::int32_t count, const std::vector<std::string>& params) {
    memLog->Lines().Add("another start with " + std::to_string(count));
    for (const std::string& param : params) memLog->Lines().Add(param);
    gui::Application->BringToFront();
  }

 protected:
  void DeclarePublished(runtime::Published& published) override {
    published.Field("memLog", memLog);
    published.Field("Guard", Guard);
    published.Method("FormCreate", this, &TMainForm::FormCreate);
    published.Method("GuardOtherInstance", this, &TMainForm::GuardOtherInstance);
  }
};

int main(int argc, char** argv) {
  return gui::RunProgram(argc, argv, [] {
    gui::Application->Initialize();
    TMainForm* form = nullptr;
    gui::Application->CreateForm(form);
    gui::Application->Run();
  });
}
