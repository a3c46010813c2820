// Which measurements are inspections, on the rule alone: nothing before the start-up has ended or
// of the blank picture, a drag's last step at its end, a run of keys' last after its pause, a
// later inspection standing for an edit not yet settled, the line's setting writes never, and live
// frames that live's rule drops.
#include "station/inspection_rule.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Edit = InspectionRule::Edit;
using Clock = InspectionRule::Clock;

InspectionRule::Candidate At(double x, const char* source = "part.bmp") {
  InspectionRule::Candidate candidate;
  candidate.measurement.source = source;
  candidate.measurement.circle.centerX = x;
  return candidate;
}

class InspectionRuleTest : public ::testing::Test {
 protected:
  void Take(std::optional<InspectionRule::Candidate> inspection) {
    if (inspection) recorded.push_back(inspection->measurement.circle.centerX);
  }
  void Measured(double x, bool liveFrame = false, const char* source = "part.bmp") {
    Take(rule.Measured(At(x, source), liveFrame, now));
  }
  void Step(Edit edit, double x) {
    rule.Editing(edit);
    Measured(x);
  }
  void DragEnds() { Take(rule.Settle()); }
  void Pause() {
    now += InspectionRule::kKeyPause;
    Take(rule.SettleIfPaused(now));
  }

  InspectionRule rule;
  Clock::time_point now = Clock::now();
  std::vector<double> recorded;
};

TEST_F(InspectionRuleTest, TheStartUpAndTheBlankPictureAreNoInspections) {
  Measured(1, false, "camera");
  rule.StartUpEnded();
  Measured(2, false, "none");
  // Editing the circle on the blank picture.
  rule.Editing(Edit::kDrag);
  Measured(3, false, "none");
  DragEnds();
  Measured(4);
  EXPECT_EQ(recorded, (std::vector<double>{4}));
}

TEST_F(InspectionRuleTest, AnEditIsRecordedOnceItHasSettled) {
  rule.StartUpEnded();
  for (int x = 1; x <= 100; ++x) Step(Edit::kDrag, x);
  // A drag waits for its end, however long it takes.
  Pause();
  EXPECT_TRUE(recorded.empty());
  DragEnds();
  EXPECT_EQ(recorded, (std::vector<double>{100}));
  DragEnds();  // nothing more to settle

  for (int x = 201; x <= 205; ++x) Step(Edit::kKey, x);
  EXPECT_EQ(recorded.size(), 1u);
  now += InspectionRule::kKeyPause / 2;
  Take(rule.SettleIfPaused(now));
  EXPECT_EQ(recorded.size(), 1u) << "settled before its pause";
  Pause();
  EXPECT_EQ(recorded, (std::vector<double>{100, 205}));

  // Recalculate before the pause: its row holds the circle as it stands, and the keys add none.
  Step(Edit::kKey, 301);
  Measured(301);
  Pause();
  EXPECT_EQ(recorded, (std::vector<double>{100, 205, 301}));

  // The window closes before the pause.
  Step(Edit::kKey, 401);
  DragEnds();
  EXPECT_EQ(recorded, (std::vector<double>{100, 205, 301, 401}));
}

TEST_F(InspectionRuleTest, TheLinesSettingWritesAreShownButNeverRecorded) {
  rule.StartUpEnded();
  Step(Edit::kSetting, 1);
  Pause();
  DragEnds();
  EXPECT_TRUE(recorded.empty());
  // An operator's key edit waiting is neither replaced nor dropped by the write.
  Step(Edit::kKey, 2);
  Step(Edit::kSetting, 3);
  Pause();
  // The mark is the write's alone: the next measurement is an inspection again.
  Measured(4);
  EXPECT_EQ(recorded, (std::vector<double>{2, 4}));
}

TEST_F(InspectionRuleTest, LiveFramesAreKeptAtEachChangeOfVerdictAndOnceASecond) {
  rule.StartUpEnded();
  rule.LiveStarted();
  // The first live frame is kept; one the live rule drops leaves a drag as it is.
  Measured(10, true);
  Step(Edit::kDrag, 1);
  Measured(11, true);
  EXPECT_EQ(recorded, (std::vector<double>{10}));
  DragEnds();
  EXPECT_EQ(recorded, (std::vector<double>{10, 1}));
  now += std::chrono::seconds(1);
  Measured(12, true);
  EXPECT_EQ(recorded, (std::vector<double>{10, 1, 12}));
}

}  // namespace
