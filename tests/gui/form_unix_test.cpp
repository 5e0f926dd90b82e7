// Start-up with an error in OnCreate, without a display: the error goes to
// standard error and start-up goes on. (A Windows process always has its
// desktop and shows the error in a message box; the Wine tests cover that.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/gui/fixture.h"

namespace guitest {
namespace {

TEST_F(AppTest, AnErrorInOnCreateIsShownAndStartUpGoesOn) {
  FailInFormCreate = true;
  ::testing::internal::CaptureStderr();
  gui::Application->CreateForm(RecordForm);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("FormCreate failed"));
  ASSERT_NE(RecordForm, nullptr);
  EXPECT_EQ(gui::Application->MainForm(), RecordForm);
}

}  // namespace
}  // namespace guitest
