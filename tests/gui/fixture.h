#pragma once

#include <gtest/gtest.h>

#include "gui/application.h"
#include "gui/platform.h"
#include "tests/common/display.h"
#include "tests/gui/recorder.h"

namespace guitest {

// A fresh application object for each test, on the process's one loop.
// Without a display, so that errors go to stderr rather than into a modal
// dialog; tests of real windows use WindowTest.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WithDisplay()) testing_support::HideDisplay();
    gui::platform::Startup();
    gui::RequireDerivedFormResource = true;
    gui::Application = new gui::TApplication(nullptr);
    Log().clear();
    RecordForm = nullptr;
    FailInFormCreate = false;
  }
  virtual bool WithDisplay() const { return false; }
  void TearDown() override {
    delete gui::Application;
    gui::Application = nullptr;
    RecordForm = nullptr;
  }
};

}  // namespace guitest
