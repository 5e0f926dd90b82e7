// Program entry: one main window, built from its layout, then the loop.
#include "app/unit1.h"
#include "gui/application.h"

int main(int argc, char** argv) {
  return gui::RunProgram(argc, argv, [] {
    gui::RequireDerivedFormResource = true;
    gui::Application->Initialize();
    gui::Application->CreateForm(Form1);
    gui::Application->Run();
  });
}
