// Editing the circle on the real window: the left button moves the centre clamped into the image,
// the right button changes the radius from the anchor down to 3, other buttons do nothing, and
// every edit is measured at once.
#include <QApplication>
#include <QMouseEvent>
#include <climits>
#include <optional>
#include <vector>

#include "tests/mouse/mouse_window_fixture.h"

namespace {

enum class Event { Press, Move };

// What an operator does with a real mouse: events on the display widget, which reports them in
// image pixels through its site.
void SendMouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // For a move, button is NoButton because no button changed, and the buttons still down travel in
  // held.
  QMouseEvent event(type, QPointF(at), QPointF(widget.mapToGlobal(at)), button, held, modifiers);
  // sendEvent delivers the event before it returns, so the tests can read the circle and the
  // read-outs on the next line.
  QApplication::sendEvent(&widget, &event);
}

const int kReadOuts[] = {IDC_CENTER_X, IDC_CENTER_Y, IDC_RADIUS, IDC_MEAN, IDC_TIME, IDC_JUDGEMENT};

class CircleEditingTest : public MouseWindowTest {
 protected:
  // Marks every read-out, so that a cycle that ran shows by having rewritten them.
  void MarkReadOuts() {
    for (const int id : kReadOuts) dlg.GetDlgItem(id)->SetWindowText("-");
  }
  // True only while all six marks still stand; a single rewritten read-out makes it false.
  bool ReadOutsMarked() const {
    for (const int id : kReadOuts) {
      if (Text(id) != "-") return false;
    }
    return true;
  }
  // Digits, one point and exactly two decimals: "0.05" has its point at 1 and 1 + 3 is its length
  // of 4, while "12.3" fails because 2 + 3 is not 4.
  static bool IsTime(const std::string& text) {
    const std::size_t point = text.find('.');
    return point != std::string::npos && point > 0 && point + 3 == text.size() &&
           text.find_first_not_of("0123456789.") == std::string::npos && text.find('.', point + 1) == std::string::npos;
  }
};

// One row of the table. The rows build on each other: each starts from the circle and the anchor
// the row before it left, so inserting or reordering rows changes what the later ones must expect.
// Only the distance in x counts for the radius: with the anchor at x 200, a move to 230 makes 50
// into 80 and takes the anchor along; 150 is then 80 to its left, which would leave 0 and stops at
// 3; 160 adds 10 and gives 13.
struct Step {
  Event event;
  int button;
  int x, y;
  ShownCircle circle;           // afterwards
  std::optional<Point> anchor;  // afterwards; none: unchanged
  bool measured;
};

// On a 512 x 480 image, from the circle (100, 100) radius 50.
const Step kSteps[] = {
    {Event::Press, 1, 600, -7, {511, 0, 50}, {}, true},
    {Event::Press, 1, -3, 200, {0, 200, 50}, {}, true},
    {Event::Press, 1, 512, 480, {511, 479, 50}, {}, true},
    {Event::Press, 1, 511, 479, {511, 479, 50}, {}, true},
    {Event::Press, 1, 30, -1, {30, 0, 50}, {}, true},
    {Event::Press, 1, 200, 100, {200, 100, 50}, {}, true},
    {Event::Move, 1, 30, -1, {30, 0, 50}, {}, true},
    {Event::Move, 1, 600, -7, {511, 0, 50}, {}, true},
    {Event::Press, 2, 200, 100, {511, 0, 50}, Point{200, 100}, false},
    {Event::Move, 2, 230, 140, {511, 0, 80}, Point{230, 140}, true},
    {Event::Move, 2, 150, 140, {511, 0, 3}, Point{150, 140}, true},
    {Event::Move, 2, 160, 140, {511, 0, 13}, Point{160, 140}, true},
};

TEST_F(CircleEditingTest, LeftMovesTheCentreIntoTheImageRightChangesTheRadiusFromTheAnchor) {
  using Driver = std::function<void(const Step&)>;
  // Kept outside the driver and captured by reference, so it lasts from step to step and the copy
  // of the driver in the table below shares it with the clean-up after the steps.
  Qt::MouseButton held = Qt::NoButton;
  const Driver realMouse = [&](const Step& step) {
    const Qt::MouseButton button = step.button == 1 ? Qt::LeftButton : Qt::RightButton;
    const QPoint at = At(step.x, step.y);
    if (step.event == Event::Press) {
      // The table has presses in a row and no releases, so the button still down is let go first;
      // that release must itself edit nothing, or the step would count two measurements.
      if (held != Qt::NoButton) SendMouse(*Display(), QEvent::MouseButtonRelease, at, held, Qt::NoButton);
      held = button;
      SendMouse(*Display(), QEvent::MouseButtonPress, at, button, button);
    } else {
      // A move row therefore has to follow a press row of the same button. The assertion leaves
      // only this lambda; the step's expectations still run.
      ASSERT_EQ(held, button) << "a drag moves with its button held";
      SendMouse(*Display(), QEvent::MouseMove, at, Qt::NoButton, button);
    }
  };
  // The shift state and the last parameter are noise the handlers must not read.
  const auto eventPath = [&](std::int32_t shift, std::int32_t unused) {
    // Captured by value, because the returned driver outlives the parameters shift and unused.
    return Driver([=, this](const Step& step) {
      Fire(step.event == Event::Press ? kMouseDownEvent : kMouseMoveEvent,
           {step.button, shift, step.x, step.y, unused});
    });
  };
  const std::pair<const char*, Driver> drivers[] = {
      {"real mouse", realMouse},
      {"event path, shift 7, last INT_MIN", eventPath(7, INT_MIN)},
      {"event path, shift -1, last INT_MAX", eventPath(-1, INT_MAX)},
  };

  Run([&](QWidget&) {
    for (const auto& [name, drive] : drivers) {
      SCOPED_TRACE(name);
      // Every driver starts from the same circle and anchor, since the rows are only right from
      // there.
      PutCircle({100, 100, 50});
      Call(dlg.m_anchor, &IPointShape::PutX, 0.0);
      Call(dlg.m_anchor, &IPointShape::PutY, 0.0);
      for (const Step& step : kSteps) {
        SCOPED_TRACE(::testing::Message() << (step.event == Event::Press ? "press " : "move ") << step.button << " at ("
                                          << step.x << ", " << step.y << ")");
        MarkReadOuts();
        // Read before the event, as the expected value for rows that must leave the anchor alone.
        const Point anchorBefore = AnchorNow();
        const int startsBefore = CountingStopwatch::starts;

        drive(step);

        EXPECT_EQ(CircleNow(), step.circle);
        EXPECT_EQ(AnchorNow(), step.anchor.value_or(anchorBefore));
        // The counter runs on across steps and drivers, so only its difference tells whether this
        // event measured, and that it did so just once.
        EXPECT_EQ(CountingStopwatch::starts - startsBefore, step.measured ? 1 : 0);
        if (step.measured) {
          EXPECT_EQ(Text(IDC_CENTER_X), std::to_string(static_cast<int>(step.circle.x)));
          EXPECT_EQ(Text(IDC_CENTER_Y), std::to_string(static_cast<int>(step.circle.y)));
          EXPECT_EQ(Text(IDC_RADIUS), std::to_string(static_cast<int>(step.circle.radius)));
          EXPECT_EQ(Text(IDC_MEAN), "0.00");  // the fresh image is black
          EXPECT_TRUE(IsTime(Text(IDC_TIME))) << Text(IDC_TIME);
          EXPECT_EQ(Text(IDC_JUDGEMENT), kNg);
        } else {
          EXPECT_TRUE(ReadOutsMarked()) << "a cycle ran";
        }
      }
      // Ends the last drag, so that no button stays down on the display when the next driver
      // starts.
      if (held != Qt::NoButton) SendMouse(*Display(), QEvent::MouseButtonRelease, At(1, 1), held, Qt::NoButton);
      held = Qt::NoButton;
    }
  });
}

TEST_F(CircleEditingTest, OtherButtonsAndReleasesChangeNothingAndMeasureNothing) {
  Run([&](QWidget&) {
    PutCircle({100, 100, 50});
    // An anchor that none of the events below points at, so a stray write to it would show.
    Call(dlg.m_anchor, &IPointShape::PutX, 20.0);
    Call(dlg.m_anchor, &IPointShape::PutY, 30.0);
    const ShownCircle circle = CircleNow();
    const int starts = CountingStopwatch::starts;
    MarkReadOuts();

    // Neighbours of the two editing buttons 1 and 2, negative values and the limits of int, each
    // at a point inside the image, one outside it and one at the limits: 54 events in all.
    for (const int button : {0, 3, 4, 5, 7, -1, -2, INT_MAX, INT_MIN}) {
      for (const QPoint at : {QPoint(300, 300), QPoint(600, -7), QPoint(INT_MIN, INT_MAX)}) {
        Fire(kMouseDownEvent, {button, 0, at.x(), at.y(), 0});
        Fire(kMouseMoveEvent, {button, 3, at.x(), at.y(), 1});
      }
    }
    // With a real mouse: hovering, the middle button, two buttons held, and releasing.
    ImageDisplayWidget& display = *Display();
    SendMouse(display, QEvent::MouseMove, At(300, 300), Qt::NoButton, Qt::NoButton);
    SendMouse(display, QEvent::MouseButtonPress, At(300, 300), Qt::MiddleButton, Qt::MiddleButton);
    SendMouse(display, QEvent::MouseMove, At(310, 300), Qt::NoButton, Qt::MiddleButton);
    // The left button is down in this move and the next, but together with another one, and that
    // must not count as a drag.
    SendMouse(display, QEvent::MouseMove, At(320, 300), Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    SendMouse(display, QEvent::MouseMove, At(330, 300), Qt::NoButton, Qt::LeftButton | Qt::MiddleButton);
    SendMouse(display, QEvent::MouseButtonRelease, At(330, 300), Qt::LeftButton, Qt::NoButton);
    SendMouse(display, QEvent::MouseButtonRelease, At(330, 300), Qt::RightButton, Qt::NoButton);

    EXPECT_EQ(CircleNow(), circle);
    EXPECT_EQ(AnchorNow(), (Point{20, 30}));
    // One comparison at the end covers all the events, as the counter would keep any measurement
    // made on the way.
    EXPECT_EQ(CountingStopwatch::starts, starts);
    EXPECT_TRUE(ReadOutsMarked()) << "a cycle ran";
  });
}

TEST_F(CircleEditingTest, EveryEditIsMeasuredSoTheMeanAndVerdictFollowTheMouse) {
  // Dark on the left half, exactly the reference density on the right.
  Run([&](QWidget&) {
    PaintImage([](int x, int) { return static_cast<unsigned char>(x < 256 ? 20 : 128); });
    ImageDisplayWidget& display = *Display();

    // With the starting radius of 50 the circle spans x 50 to 150, all in the dark half.
    SendMouse(display, QEvent::MouseButtonPress, At(100, 240), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(Text(IDC_MEAN), "20.00");
    EXPECT_EQ(Text(IDC_JUDGEMENT), kNg);
    SendMouse(display, QEvent::MouseMove, At(250, 240), Qt::NoButton, Qt::LeftButton);
    // Around x 400 the circle spans 350 to 450, wholly in the bright half, so the mean is exactly
    // 128.
    SendMouse(display, QEvent::MouseMove, At(400, 240), Qt::NoButton, Qt::LeftButton);
    SendMouse(display, QEvent::MouseButtonRelease, At(400, 240), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(Text(IDC_CENTER_X), "400");
    EXPECT_EQ(Text(IDC_MEAN), "128.00");
    EXPECT_EQ(Text(IDC_JUDGEMENT), kOk);

    // Growing the circle over the dark half pulls the mean below the tolerance.
    SendMouse(display, QEvent::MouseButtonPress, At(300, 100), Qt::RightButton, Qt::RightButton);
    // The press only sets the anchor; the verdict is still that of the last left drag.
    EXPECT_EQ(Text(IDC_JUDGEMENT), kOk);
    // From the anchor at x 300 to 500 the radius grows by 200, from 50 to 250; the 10 pixels in y
    // do not count. The circle now reaches left to x 150, well into the dark half.
    SendMouse(display, QEvent::MouseMove, At(500, 90), Qt::NoButton, Qt::RightButton);
    SendMouse(display, QEvent::MouseButtonRelease, At(500, 90), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(Text(IDC_RADIUS), "250");
    const double mean = std::stod(Text(IDC_MEAN));
    EXPECT_GT(mean, 20.0);
    // 108 is the reference 128 less the tolerance of 20.
    EXPECT_LT(mean, 108.0);
    EXPECT_EQ(Text(IDC_JUDGEMENT), kNg);
  });
}

}  // namespace
