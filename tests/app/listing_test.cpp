// The listings of the main window, read back from its real memo control.
#include <gtest/gtest.h>

#include "app/unit1.h"
#include "gui/application.h"
#include "gui/platform.h"
#include "runtime/cmdline.h"
#include "tests/app/native_text_watch.h"
#include "tests/common/display.h"
#include "tests/common/text.h"

namespace {

using Lines = std::vector<std::string>;

// Creates the demo's main window inside the test process and compares the listing in its memo with
// the lines expected for given parameters. A test first calls Start, which sets the command line,
// creates the form and shows it, and then reads the native control back through Shown. Later
// listings are triggered by calling the form's handlers directly, so no second process takes part.
// The application object and Form1 are globals, which is why they are set up and cleared around
// each test.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "these tests need an X display (scripts/test starts Xvfb)";
    gui::platform::Startup();
    gui::RequireDerivedFormResource = true;
    gui::Application = new gui::TApplication(nullptr);
  }
  void TearDown() override {
    delete gui::Application;
    gui::Application = nullptr;
    // Cleared so that the null check in the next test's Start cannot pass on the pointer this test
    // leaves behind.
    Form1 = nullptr;
  }

  // Creates the main window for this command line and shows it.
  void Start(const Lines& params) {
    // Must come before CreateForm: the FormCreate listing is built from the command line in force
    // at that moment.
    runtime::SetCommandLine("/usr/bin/uniqueinstance-demo", params);
    gui::Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    Form1->Show();
    gui::Application->ProcessMessages();
  }

  // The memo as the window shows it.
  Lines Shown() { return testing_support::Split(Form1->memParam->Handle().Text(), "\n"); }
};

// One command line and the exact lines it must give: a heading, the count, then one line per
// parameter, so {"a", "b"} gives four lines.
struct StartCase {
  const char* name;
  Lines params;
  Lines listing;
};

class StartListingTest : public ListingTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartListingTest, ListsTheParametersOfThisStart) {
  Start(GetParam().params);
  EXPECT_EQ(Shown(), GetParam().listing);
  // The component's own lines and the native control's text are compared separately, since one
  // could be right while the other is stale.
  EXPECT_EQ(Form1->memParam->Lines().Items(), GetParam().listing);
  EXPECT_EQ(Form1->Caption(), "Form1");
}

// An empty parameter still counts and gets its own line, quotes are not escaped, "100%s" is not
// expanded as a format, and outer blanks are kept.
const StartCase kStartCases[] = {
    {"None", {}, {"FormCreate", "ParamCount: 0"}},
    {"Two", {"a", "b"}, {"FormCreate", "ParamCount: 2", "Parameter 1/2: \"a\"", "Parameter 2/2: \"b\""}},
    {"EmptyAndBlank",
     {"a", "", "b c"},
     {"FormCreate", "ParamCount: 3", "Parameter 1/3: \"a\"", "Parameter 2/3: \"\"", "Parameter 3/3: \"b c\""}},
    {"QuotesAndPercentUnchanged",
     {"say \"hi\"", "100%s", " pad "},
     {"FormCreate", "ParamCount: 3", "Parameter 1/3: \"say \"hi\"\"", "Parameter 2/3: \"100%s\"",
      "Parameter 3/3: \" pad \""}},
};

// The case name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StartListingTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListingTest, AForwardedListingReplacesTheWholeListingEachTime) {
  Start({"x", "y", "z"});
  // The listings shrink from five lines to four and then to two, so any line left over from an
  // earlier one would show in the comparison.
  Form1->UniInstanceOtherInstance(Form1->UniInstance, 2, {"a", ""});
  EXPECT_EQ(Shown(),
            (Lines{"UniInstanceOtherInstance", "ParamCount: 2", "Parameter 1/2: \"a\"", "Parameter 2/2: \"\""}));
  Form1->UniInstanceOtherInstance(Form1->UniInstance, 0, {});
  EXPECT_EQ(Shown(), (Lines{"UniInstanceOtherInstance", "ParamCount: 0"}));
}

// Each listing, however long, is handed to the real control once and whole:
// the memo's lines change in one batch, so the cost of showing a list grows
// with its length, not with its square.
struct BatchCase {
  const char* name;
  bool forwarded;  // by the guard, else this process's own start
  // Parameters to generate, named p1, p2 and so on; 0 leaves just the heading and the count.
  int count;
  friend void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }
};

class OneBatchTest : public ListingTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(OneBatchTest, AListingReachesTheNativeControlOnceAndWhole) {
  Start({"x"});
  // Attached after Start, so the listing of "x" is not among the changes counted.
  testing_support::NativeTextWatch watch;
  ASSERT_TRUE(watch.Attached());
  Lines params;
  for (int i = 1; i <= GetParam().count; ++i) params.push_back("p" + std::to_string(i));
  Lines expected{GetParam().forwarded ? "UniInstanceOtherInstance" : "FormCreate",
                 "ParamCount: " + std::to_string(params.size())};
  // With a count of 3000 this makes 3002 lines, the last being Parameter 3000/3000: "p3000".
  for (std::size_t i = 0; i < params.size(); ++i)
    expected.push_back("Parameter " + std::to_string(i + 1) + "/" + std::to_string(params.size()) + ": \"" + params[i] +
                       "\"");

  if (GetParam().forwarded) {
    Form1->UniInstanceOtherInstance(Form1->UniInstance, GetParam().count, params);
  } else {
    runtime::SetCommandLine("/usr/bin/uniqueinstance-demo", params);
    // Runs the handler again on the existing form, so the new listing has to replace that of "x"
    // just as a forwarded one does.
    Form1->FormCreate(Form1);
  }
  gui::Application->ProcessMessages();

  // Exactly one, whatever the count: adding line by line would raise it with the length, and no
  // update at all would leave it at 0.
  EXPECT_EQ(watch.Changes(), 1);
  EXPECT_EQ(Form1->memParam->Lines().Items(), expected);
  EXPECT_EQ(Shown(), expected);
}

const BatchCase kBatchCases[] = {
    {"ForwardedNone", true, 0}, {"ForwardedOne", true, 1},          {"ForwardedThousands", true, 3000},
    {"OwnStartNone", false, 0}, {"OwnStartThousands", false, 3000},
};

INSTANTIATE_TEST_SUITE_P(Cases, OneBatchTest, ::testing::ValuesIn(kBatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListingTest, TheLayoutPlacesTheControlsAndWiresTheGuard) {
  Start({});
  EXPECT_EQ(Form1->Left(), 597);
  EXPECT_EQ(Form1->Top(), 235);
  EXPECT_EQ(Form1->ClientWidth(), 320);
  EXPECT_EQ(Form1->ClientHeight(), 240);
  const gui::TMemo& memo = *Form1->memParam;
  // The fifth number is the tab order: the memo comes first with 0, the button next with 1.
  EXPECT_EQ((std::vector<int>{memo.Left(), memo.Top(), memo.Width(), memo.Height(), memo.TabOrder()}),
            (std::vector<int>{40, 32, 231, 114, 0}));
  const gui::TButton& button = *Form1->btnClose;
  EXPECT_EQ((std::vector<int>{button.Left(), button.Top(), button.Width(), button.Height(), button.TabOrder()}),
            (std::vector<int>{103, 180, 75, 25, 1}));
  EXPECT_EQ(button.Caption(), "Close");
  EXPECT_EQ(Form1->btnClose->Handle().Text(), "Close");
  ASSERT_NE(Form1->UniInstance, nullptr);
  EXPECT_TRUE(Form1->UniInstance->Enabled());
  EXPECT_EQ(Form1->UniInstance->Identifier(), "Test");
  EXPECT_EQ(Form1->UniInstance->UpdateInterval(), 1000u);
  // Checks that a handler is assigned, without calling it.
  EXPECT_TRUE(static_cast<bool>(Form1->UniInstance->OnOtherInstance()));
  // The components in layout order, owned by the window.
  std::vector<std::string> names;
  for (auto* c : Form1->Components()) names.push_back(c->Name());
  // Compares the whole list, so an added, missing or reordered component fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"memParam", "btnClose", "UniInstance"}));
}

}  // namespace
