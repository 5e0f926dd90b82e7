// A memo's line list and its owner: every change is told at once outside an
// update; inside BeginUpdate/EndUpdate (nested or not) the owner hears once,
// at the outermost end, and only when something changed.
#include <gtest/gtest.h>

#include <stdexcept>

#include "gui/controls.h"

namespace {

using Lines = std::vector<std::string>;

class StringsTest : public ::testing::Test {
 protected:
  // What the owner saw each time it was told.
  std::vector<Lines> FTold;
  gui::TStrings FLines{[this] { FTold.push_back(FLines.Items()); }};
};

TEST_F(StringsTest, OutsideAnUpdateEveryChangeIsToldAtOnce) {
  FLines.Add("a");
  FLines.Add("b");
  FLines.Clear();
  FLines.Clear();  // nothing left to clear: no change
  EXPECT_EQ(FTold, (std::vector<Lines>{{"a"}, {"a", "b"}, {}}));
}

TEST_F(StringsTest, NestedUpdatesTellTheOwnerOnceAtTheOutermostEnd) {
  FLines.Add("old");
  FTold.clear();
  FLines.BeginUpdate();
  FLines.Clear();
  FLines.BeginUpdate();
  FLines.Add("x");
  FLines.Add("y");
  FLines.EndUpdate();
  EXPECT_TRUE(FTold.empty()) << "told inside the outer update";
  EXPECT_EQ(FLines.UpdateCount(), 1);
  FLines.Add("z");
  FLines.EndUpdate();
  EXPECT_EQ(FTold, (std::vector<Lines>{{"x", "y", "z"}}));
  EXPECT_EQ(FLines.UpdateCount(), 0);
  FLines.Add("after");
  EXPECT_EQ(FTold.back(), (Lines{"x", "y", "z", "after"})) << "told at once again after the update";
}

TEST_F(StringsTest, AnUpdateWithoutChangesTellsNothing) {
  FLines.Update([](gui::TStrings& lines) { lines.Clear(); });
  FLines.BeginUpdate();
  FLines.EndUpdate();
  EXPECT_TRUE(FTold.empty());
  EXPECT_THROW(FLines.EndUpdate(), std::exception) << "an EndUpdate without its BeginUpdate";
  EXPECT_EQ(FLines.UpdateCount(), 0);
}

TEST_F(StringsTest, AFailureInsideAnUpdateEndsItAndTellsWhatChangedBeforeIt) {
  FLines.Add("old");
  FTold.clear();
  EXPECT_THROW(FLines.Update([](gui::TStrings& lines) {
    lines.Clear();
    lines.Add("partial");
    throw std::runtime_error("fill failed");
  }),
               std::runtime_error);
  EXPECT_EQ(FLines.UpdateCount(), 0) << "the failed update is still open";
  EXPECT_EQ(FTold, (std::vector<Lines>{{"partial"}}));
  FLines.Add("next");
  EXPECT_EQ(FTold.back(), (Lines{"partial", "next"}));
}

TEST(StringsOwnerTest, TheFillsFailureOutranksTheOwnersAtTheEndOfAFailedUpdate) {
  int told = 0;
  gui::TStrings lines([&] {
    ++told;
    throw std::logic_error("owner failed");
  });
  EXPECT_THROW(lines.Update([](gui::TStrings& l) {
    l.Add("x");
    throw std::runtime_error("fill failed");
  }),
               std::runtime_error);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(lines.UpdateCount(), 0);
  // Without a failure inside, the owner's own failure comes through.
  EXPECT_THROW(lines.Update([](gui::TStrings& l) { l.Add("y"); }), std::logic_error);
  EXPECT_EQ(lines.UpdateCount(), 0);
}

}  // namespace
