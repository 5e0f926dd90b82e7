// Real windows on the virtual X server: the model's state reaches the native
// controls, and user actions come back to the model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/eventloop.h"
#include "runtime/exception.h"
#include "tests/common/process.h"
#include "tests/gui/fixture.h"
#include "tests/gui/wake_unix.h"

namespace guitest {
namespace {

using namespace testing_support;

class WindowTest : public AppTest {
 protected:
  bool WithDisplay() const override { return true; }
  void SetUp() override {
    ASSERT_TRUE(HasDisplay()) << "these tests need an X display (scripts/test starts Xvfb)";
    AppTest::SetUp();
    gui::Application->CreateForm(RecordForm);
  }
  // Handles messages until pred holds or time runs out.
  bool RunUntil(const std::function<bool()>& pred, std::chrono::seconds timeout = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    if (!RecordForm->Visible()) RecordForm->Show();
    while (std::chrono::steady_clock::now() < end) {
      gui::Application->ProcessMessages();
      if (pred()) return true;
      usleep(10 * 1000);
    }
    return false;
  }
  std::string WindowId() {
    auto ids = VisibleWindowsOfPid(getpid());
    return ids.size() == 1 ? ids[0] : "";
  }
};

// A call asked for while the program's own loop runs still runs once the
// Qt module's loop has taken over (the first window takes it over; in a
// run of this one test, that happens here), and a call that it asks for
// runs from a later turn of Qt's loop, not the same one.
TEST_F(WindowTest, ACallAskedBeforeTheQtLoopTakesOverRunsUnderIt) {
  runtime::EventLoop& loop = *runtime::CurrentEventLoop();
  std::vector<std::string> log;
  loop.CallSoon([&] {
    log.push_back(gui::platform::WidgetSetLoaded() ? "under Qt" : "before Qt");
    loop.CallSoon([&] { log.push_back("asked under Qt"); });
  });
  RecordForm->Show();
  ASSERT_TRUE(gui::platform::WidgetSetLoaded());
  gui::Application->ProcessMessages();
  EXPECT_EQ(log, std::vector<std::string>{"under Qt"});
  gui::Application->ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"under Qt", "asked under Qt"}));
}

// Once the window is up, the Qt module's loop waits, and a wake still ends it.
TEST_F(WindowTest, AWakeFromAnotherThreadEndsTheQtLoopsWait) {
  ASSERT_TRUE(RunUntil([&] { return !WindowId().empty(); }));
  ASSERT_TRUE(gui::platform::WidgetSetLoaded());
  EXPECT_TRUE(WakeEndsTheWait());
}

TEST_F(WindowTest, TheFormShowsItsCaptionSizeAndTheMemoLinesOnRealControls) {
  RecordForm->memo->Lines().Add("first line");
  RecordForm->memo->Lines().Add("second \xc3\xa4");
  ASSERT_TRUE(RunUntil([&] { return !WindowId().empty(); }));
  std::string id = WindowId();
  EXPECT_EQ(RunCommand("xdotool getwindowname " + id), "Recorder\n");
  std::string geometry = RunCommand("xdotool getwindowgeometry " + id);
  EXPECT_THAT(geometry, ::testing::HasSubstr("Geometry: 200x150"));
  ASSERT_TRUE(RecordForm->memo->HandleAllocated());
  EXPECT_EQ(RecordForm->memo->Handle().Text(), "first line\nsecond \xc3\xa4");
  EXPECT_EQ(RecordForm->button->Handle().Text(), "Go");

  // Changes after the window exists reach it at once; a clear leaves nothing.
  RecordForm->memo->Lines().Clear();
  EXPECT_EQ(RecordForm->memo->Handle().Text(), "");
  RecordForm->memo->Lines().Add("only");
  EXPECT_EQ(RecordForm->memo->Handle().Text(), "only");
  RecordForm->SetCaption("Renamed");
  ASSERT_TRUE(RunUntil([&] { return RunCommand("xdotool getwindowname " + id) == "Renamed\n"; }));
}

// A batch of line changes that fails half way still ends: the control shows
// the lines the model holds, and later changes reach it at once again.
TEST_F(WindowTest, AFailedBatchOfLinesLeavesTheControlShowingTheModel) {
  ASSERT_TRUE(RunUntil([&] { return !WindowId().empty(); }));
  gui::TStrings& lines = RecordForm->memo->Lines();
  lines.Add("old");
  EXPECT_THROW(lines.Update([](gui::TStrings& batch) {
    batch.Clear();
    batch.Add("new");
    throw runtime::Exception("failed half way");
  }),
               runtime::Exception);
  EXPECT_EQ(lines.UpdateCount(), 0);
  EXPECT_EQ(RecordForm->memo->Handle().Text(), "new");
  lines.Add("more");
  EXPECT_EQ(RecordForm->memo->Handle().Text(), "new\nmore");
}

TEST_F(WindowTest, ClickingTheButtonAndTypingIntoTheMemoReachTheModel) {
  ASSERT_TRUE(RunUntil([&] { return !WindowId().empty(); }));
  std::string id = WindowId();
  // The button sits at 5,100 (60x25) in the client area; the memo at 5,5.
  RunCommand("xdotool mousemove --window " + id + " 35 112 click 1");
  ASSERT_TRUE(RunUntil([&] { return RecordForm->clicks == 1; }));
  RunCommand("xdotool mousemove --window " + id + " 50 40 click 1");
  RunCommand("xdotool type --window " + id + " --delay 20 typed");
  ASSERT_TRUE(RunUntil([&] { return RecordForm->memo->Lines().Text() == "typed"; }))
      << RecordForm->memo->Lines().Text();
}

TEST_F(WindowTest, TheWindowsCloseControlClosesTheMainFormAndEndsTheLoop) {
  ASSERT_TRUE(RunUntil([&] { return !WindowId().empty(); }));
  std::string id = WindowId();
  int status = -1;
  RunCommand(HelpersDir() + "/xclose " + id, &status);
  ASSERT_EQ(status, 0);
  gui::Application->Run();  // ends once the close request arrives
  EXPECT_TRUE(gui::Application->Terminated());
  EXPECT_FALSE(RecordForm->Visible());
  EXPECT_TRUE(WaitUntil([&] { return WindowId().empty(); }));
}

TEST_F(WindowTest, BringToFrontAsksOnlyForAVisibleWindow) {
  gui::Application->BringToFront();  // nothing shown yet: no widget set needed
  EXPECT_FALSE(RecordForm->HandleAllocated());
  ASSERT_TRUE(RunUntil([&] { return !WindowId().empty(); }));
  gui::Application->BringToFront();
  EXPECT_TRUE(RecordForm->Handle().IsVisible());
}

}  // namespace
}  // namespace guitest
