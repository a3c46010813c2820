// The display's signs stand in one column, placed by one owner: live, the rows waiting and a
// notice never cover each other, and a click dismisses the notice and moves nothing else.
#include "app/display_signs/display_signs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWidget>

#include "app/live/live_indicator.h"

namespace {

TEST(DisplaySignsTest, TheSignsStandInAColumnAndANoticeGoesWithAClick) {
  QWidget display;
  display.resize(600, 500);
  DisplaySigns signs;
  signs.Attach(&display, [] { return 4; });
  display.show();
  signs.ShowLive(true);
  signs.ShowNotice(
      QStringLiteral("結果データベースに問題があります。計測は続けます。\n(results: the server is out of reach)"));
  auto* waiting = display.findChild<QLabel*>(QStringLiteral("resultsWaiting"));
  auto* notice = display.findChild<QLabel*>(QStringLiteral("notice"));
  auto* live = display.findChild<LiveIndicator*>();
  ASSERT_TRUE(waiting && notice && live);
  ASSERT_TRUE(QTest::qWaitFor([&] { return waiting->isVisible(); }));
  EXPECT_EQ(waiting->text().toStdString(), "送信待ち 4 件");
  ASSERT_TRUE(notice->isVisible());

  const QRect liveAt = live->geometry();
  EXPECT_EQ(liveAt.topLeft(), QPoint(LiveIndicator::kMargin, LiveIndicator::kMargin));
  for (const QWidget* sign : {static_cast<QWidget*>(waiting), static_cast<QWidget*>(notice)}) {
    EXPECT_FALSE(sign->geometry().intersects(liveAt)) << sign->objectName().toStdString();
    EXPECT_TRUE(display.rect().contains(sign->geometry())) << sign->objectName().toStdString();
  }
  EXPECT_FALSE(waiting->geometry().intersects(notice->geometry()));

  QTest::mouseClick(notice, Qt::LeftButton);
  EXPECT_FALSE(notice->isVisible());
  EXPECT_TRUE(waiting->isVisible());
  EXPECT_EQ(live->geometry(), liveAt);
  // Live off: the rows waiting take its place.
  signs.ShowLive(false);
  EXPECT_EQ(waiting->geometry().topLeft(), liveAt.topLeft());
}

}  // namespace
