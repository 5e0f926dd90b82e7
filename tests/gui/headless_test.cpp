// A form that is never shown never loads the Qt module, even with a
// display at hand.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/gui/fixture.h"

namespace guitest {
namespace {

bool QtModuleMapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream ss;
  ss << maps.rdbuf();
  return ss.str().find("libQt6") != std::string::npos || ss.str().find("uniqueinstance-qt") != std::string::npos;
}

class HeadlessTest : public AppTest {
 protected:
  bool WithDisplay() const override { return true; }
};

TEST_F(HeadlessTest, AFormThatIsNeverShownNeverLoadsTheQtModule) {
  setenv("DISPLAY", ":12345", 0);  // a display, whether or not one runs
  gui::Application->CreateForm(RecordForm);
  RecordForm->memo->Lines().Add("kept in the model");
  gui::Application->ShowMainForm = false;
  int idle = 0;
  gui::Application->AddOnIdleHandler([&](runtime::TObject*, bool& done) {
    ++idle;
    gui::Application->Terminate();
    done = false;
  });
  gui::Application->Run();
  EXPECT_EQ(idle, 1);
  EXPECT_FALSE(RecordForm->HandleAllocated());
  EXPECT_EQ(RecordForm->memo->Lines().Text(), "kept in the model");
  EXPECT_FALSE(gui::platform::WidgetSetLoaded());
  EXPECT_FALSE(QtModuleMapped());
}

}  // namespace
}  // namespace guitest
