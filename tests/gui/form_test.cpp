/*
 * Checks how CreateForm builds a form from its layout, what remains when building fails, and when
 * closing a form ends the application. The form tests use the application object that AppTest
 * makes afresh, while the title test makes its own. Recorders and forms write their steps to the
 * shared Log(), which is compared as a whole, so a step that is missing, extra or out of order
 * fails the test. CreateForm takes the caller's pointer by reference, and the tests look at that
 * pointer both during construction and after an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui/layout.h"
#include "runtime/cmdline.h"
#include "tests/gui/fixture.h"

namespace guitest {
namespace {

using Lines = std::vector<std::string>;

TEST_F(AppTest, ConstructionFollowsTheLayoutThenLoadedNotificationsThenOnCreate) {
  gui::Application->CreateForm(RecordForm);
  // The form variable is already set when the first recorder is created, so code run during
  // construction can use it. MainForm is still not this form in OnCreate and takes it afterwards.
  EXPECT_EQ(Log(), (Lines{
                       "create recorder (form set, not main)",  // first, after memo
                       "create recorder (form set, not main)",  // second, after button
                       "loaded form (form set, not main)",
                       "loaded first",
                       "loaded second",
                       "FormCreate (form set, not main)",
                   }));
  ASSERT_NE(RecordForm, nullptr);
  EXPECT_EQ(gui::Application->MainForm(), RecordForm);
  EXPECT_FALSE(RecordForm->HandleAllocated()) << "no native window before it is needed";
  EXPECT_FALSE(RecordForm->IsLoading());
  EXPECT_FALSE(RecordForm->memo->IsLoading());
  EXPECT_EQ(RecordForm->Caption(), "Recorder");
  EXPECT_EQ(RecordForm->ClientWidth(), 200);
  EXPECT_EQ(RecordForm->button->Caption(), "Go");
  EXPECT_EQ(RecordForm->button->TabOrder(), 0);
  EXPECT_EQ(RecordForm->memo->Top(), 5);
  RecordForm->button->Click();
  EXPECT_EQ(RecordForm->clicks, 1);
  // Owned components in creation order; teardown goes newest first.
  Log().clear();
  delete gui::Application;
  // TearDown deletes gui::Application again. Deleting null does nothing, but a pointer left in
  // place would be deleted twice.
  gui::Application = nullptr;
  EXPECT_EQ(Log(), (Lines{"destroying form", "destroy second", "destroy first"}));
}

TEST_F(AppTest, AnErrorInALoadedNotificationAbandonsTheForm) {
  TFailForm* form = nullptr;
  EXPECT_THAT([&] { gui::Application->CreateForm(form); },
              ::testing::ThrowsMessage<runtime::Exception>(::testing::StrEq("recorder second refuses to load")));
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(gui::Application->MainForm(), nullptr);
  EXPECT_EQ(gui::Application->ComponentCount(), 0);
  // The second recorder logs its notification before it throws, so "loaded second" is present and
  // FormCreate is not. Destruction then runs as in a normal teardown, newest component first.
  EXPECT_EQ(Log(), (Lines{"create recorder (form empty, not main)", "create recorder (form empty, not main)",
                          "loaded form (form empty, not main)", "loaded first", "loaded second", "destroying form",
                          "destroy second", "destroy first"}))
      << "OnCreate never runs and every component is destroyed";
}

TEST_F(AppTest, AFormClassWithoutItsOwnLayoutIsAnErrorWhenLayoutsAreRequired) {
  TBareForm* bare = nullptr;
  EXPECT_THAT([&] { gui::Application->CreateForm(bare); },
              ::testing::ThrowsMessage<runtime::Exception>(::testing::StrEq("Form resource TBareForm not found")));
  EXPECT_EQ(bare, nullptr);

  // No need to set this back: SetUp turns it on again before each AppTest. The failed attempt
  // above left no main form, so the form made now becomes it.
  gui::RequireDerivedFormResource = false;
  gui::Application->CreateForm(bare);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->ComponentCount(), 0);
  EXPECT_EQ(gui::Application->MainForm(), bare);
}

TEST_F(AppTest, ClosingTheMainFormTerminatesTheApplicationButAnotherFormDoesNot) {
  // TBareForm has no layout of its own, so the requirement is lifted. RecordForm is created first
  // and is therefore the main form.
  gui::RequireDerivedFormResource = false;
  gui::Application->CreateForm(RecordForm);
  TBareForm* other = nullptr;
  gui::Application->CreateForm(other);
  other->Close();
  EXPECT_FALSE(gui::Application->Terminated());
  RecordForm->Close();
  EXPECT_TRUE(gui::Application->Terminated());
  EXPECT_FALSE(RecordForm->Visible());
}

TEST(Application, TitleFallsBackToTheExecutableNameWithoutExtension) {
  gui::TApplication app(nullptr);
  // The dot in some.dir must not count as the start of an extension; the title comes from the last
  // path component alone.
  runtime::SetCommandLine("/opt/some.dir/uniqueinstance-demo.exe", {});
  EXPECT_EQ(app.Title(), "uniqueinstance-demo");
  // Backslashes separate directories too, on whichever platform the test runs. The changed result
  // also shows that the title was not kept from the first call.
  runtime::SetCommandLine("C:\\apps\\demo", {});
  EXPECT_EQ(app.Title(), "demo");
  app.SetTitle("My title");
  EXPECT_EQ(app.Title(), "My title");
}

}  // namespace
}  // namespace guitest
