// Starts like a program does, with a test form, to show how start-up
// failures end. Modes:
//   load-error    a component of the form fails in its loaded notification
//   create-error  the form's OnCreate fails; start-up goes on, the loop ends
//                 at its first idle moment
#include <cstdio>
#include <string>

#include "gui/application.h"
#include "tests/gui/recorder.h"

using namespace guitest;

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  return gui::RunProgram(argc, argv, [&] {
    gui::RequireDerivedFormResource = true;
    gui::Application->Initialize();
    if (mode == "load-error") {
      TFailForm* form = nullptr;
      gui::Application->CreateForm(form);
      std::puts("not reached");
    } else if (mode == "create-error") {
      FailInFormCreate = true;
      gui::Application->CreateForm(RecordForm);
      std::printf("created, main form %s\n", gui::Application->MainForm() == RecordForm ? "set" : "missing");
      std::fflush(stdout);
      gui::Application->ShowMainForm = false;
      gui::Application->AddOnIdleHandler([](runtime::TObject*, bool& done) {
        gui::Application->Terminate();
        done = false;
      });
    }
    gui::Application->Run();
  });
}
