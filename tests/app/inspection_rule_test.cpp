// Which measurements are inspections, on the rule alone: nothing before the start-up has ended or
// of the blank picture, a drag's last step at the release, a run of keys' last after its pause, a
// later inspection standing for an edit not yet settled, and live frames that live's rule drops.
#include "app/results/inspection_rule.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

namespace {

using Edit = InspectionRule::Edit;

Measurement At(double x, const char* source = "part.bmp") {
  Measurement measurement;
  measurement.source = source;
  measurement.circle.centerX = x;
  return measurement;
}

class InspectionRuleTest : public ::testing::Test {
 protected:
  void Release() {
    QMouseEvent event(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&display, &event);
    QCoreApplication::processEvents();
  }
  void Step(Edit edit, double x) {
    rule.Editing(edit);
    rule.Measured(At(x), true);
  }
  static void Pause() { QTest::qWait(static_cast<int>(InspectionRule::kKeyPause.count()) + 200); }

  QWidget display;
  std::vector<double> recorded;
  InspectionRule rule{[](const Measurement&) { return NgPicture{}; },
                      [this](const Measurement& m, NgPicture) { recorded.push_back(m.circle.centerX); }};
};

TEST_F(InspectionRuleTest, TheStartUpAndTheBlankPictureAreNoInspections) {
  rule.WatchDisplay(&display);
  rule.Measured(At(1, "camera"), true);
  rule.StartUpEnded();
  rule.Measured(At(2, "none"), true);
  // Editing the circle on the blank picture.
  rule.Editing(Edit::kDrag);
  rule.Measured(At(3, "none"), true);
  Release();
  rule.Measured(At(4), true);
  EXPECT_EQ(recorded, (std::vector<double>{4}));
}

TEST_F(InspectionRuleTest, AnEditIsRecordedOnceItHasSettled) {
  rule.WatchDisplay(&display);
  rule.StartUpEnded();
  for (int x = 1; x <= 100; ++x) Step(Edit::kDrag, x);
  // A live frame the live rule drops leaves the drag as it is.
  rule.Measured(At(500), false);
  EXPECT_TRUE(recorded.empty());
  Release();
  EXPECT_EQ(recorded, (std::vector<double>{100}));
  Release();  // nothing more to settle

  for (int x = 201; x <= 205; ++x) Step(Edit::kKey, x);
  EXPECT_EQ(recorded.size(), 1u);
  Pause();
  EXPECT_EQ(recorded, (std::vector<double>{100, 205}));

  // Recalculate before the pause: its row holds the circle as it stands, and the keys add none.
  Step(Edit::kKey, 301);
  rule.Measured(At(301), true);
  Pause();
  EXPECT_EQ(recorded, (std::vector<double>{100, 205, 301}));

  // The window closes before the pause.
  Step(Edit::kKey, 401);
  rule.Settle();
  EXPECT_EQ(recorded, (std::vector<double>{100, 205, 301, 401}));
}

}  // namespace
