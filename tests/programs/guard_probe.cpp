// A program with the single-instance guard on its main window, for tests.
//   guard_probe [--form NAME] [--hidden] [--wait-for FILE] [PARAMS...]
// --form picks the guard's settings: enabled (default: identifier
// "ProbeTest"), disabled, noident (empty identifier), nohandler (no
// OnOtherInstance). --hidden keeps the first instance's window from showing,
// so no display is needed. --wait-for holds the start until FILE exists, so
// that many starts can be released at one moment.
// Prints one line at start, "first", "later" or "independent", and one line
// per forwarded start: "other COUNT" then each parameter in brackets, then
// what came to bring the window to the front, if anything:
// "startup-id=ID" and "xdg-token=TOKEN".
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "component/uniqueinstance.h"
#include "gui/application.h"
#include "runtime/cmdline.h"

namespace {

class TProbeForm : public gui::TForm {
 public:
  using gui::TForm::TForm;
  TUniqueInstance* Guard = nullptr;

  void Other(runtime::TObject*, std::int32_t count, const std::vector<std::string>& params) {
    std::string line = "other " + std::to_string(count);
    for (const auto& p : params) line += " [" + p + "]";
    const gui::ActivationToken& token = gui::Application->Activation();
    if (!token.startupId.empty()) line += " startup-id=" + token.startupId;
    if (!token.xdgActivationToken.empty()) line += " xdg-token=" + token.xdgActivationToken;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

 protected:
  void DeclarePublished(runtime::Published& published) override {
    published.Field("Guard", Guard);
    published.Method("Other", this, &TProbeForm::Other);
  }
};

#define PROBE_FORM(Name)                                               \
  class Name : public TProbeForm {                                     \
   public:                                                             \
    static constexpr std::string_view kClassName = #Name;              \
    using TProbeForm::TProbeForm;                                      \
    std::string_view ClassName() const override { return kClassName; } \
  };
PROBE_FORM(TEnabledForm)
PROBE_FORM(TDisabledForm)
PROBE_FORM(TNoIdentForm)
PROBE_FORM(TNoHandlerForm)

template <class T>
TProbeForm* Create() {
  T* form = nullptr;
  gui::Application->CreateForm(form);
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  std::string formName = "enabled";
  bool hidden = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--form") && i + 1 < argc)
      formName = argv[++i];
    else if (!std::strcmp(argv[i], "--hidden"))
      hidden = true;
    else if (!std::strcmp(argv[i], "--wait-for") && i + 1 < argc) {
      const char* file = argv[++i];
      while (access(file, F_OK) != 0) usleep(1000);
    } else
      rest.push_back(argv[i]);
  }
  rest.push_back(nullptr);
  return gui::RunProgram(static_cast<int>(rest.size() - 1), rest.data(), [&] {
    gui::RequireDerivedFormResource = true;
    gui::Application->Initialize();
    TProbeForm* form = formName == "disabled"    ? Create<TDisabledForm>()
                       : formName == "noident"   ? Create<TNoIdentForm>()
                       : formName == "nohandler" ? Create<TNoHandlerForm>()
                                                 : Create<TEnabledForm>();
    const char* role = !form->Guard->Enabled() ? "independent" : form->Guard->IPCServer() ? "first" : "later";
    std::printf("%s\n", role);
    std::fflush(stdout);
    if (hidden) gui::Application->ShowMainForm = false;
    gui::Application->Run();
  });
}
