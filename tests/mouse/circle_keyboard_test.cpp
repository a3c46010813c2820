// Editing the circle from the keyboard on the real window, with real key events: Tab or a click
// gives the display the focus, the arrows move the centre, the signs and Page Up and Page Down
// change the radius, each change clamped and measured as a drag is; Shift+F10 and the Menu key
// open an edit box's own menu there and the system menu elsewhere.
#include <QLineEdit>
#include <QMenu>

#include "tests/mouse/mouse_window_fixture.h"

namespace {

class CircleKeyboardTest : public MouseWindowTest {
 protected:
  // Clicks the display where the centre already is, which gives it the focus and moves nothing.
  void FocusDisplay(QWidget& window) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const ShownCircle before = CircleNow();
    QTest::mouseClick(Display(), Qt::LeftButton, {}, At(static_cast<int>(before.x), static_cast<int>(before.y)));
    ASSERT_TRUE(Display()->hasFocus());
    ASSERT_EQ(CircleNow(), before);
  }
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  }
};

TEST_F(CircleKeyboardTest, ArrowsMoveTheCentreSignsAndPagesTheRadiusEachClampedAndMeasuredOnce) {
  Run([&](QWidget& window) {
    FocusDisplay(window);
    const struct {
      const char* what;
      ShownCircle from;
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      ShownCircle to;
    } cases[] = {
        {"right", {100, 100, 50}, Qt::Key_Right, Qt::NoModifier, {101, 100, 50}},
        {"Shift+right", {100, 100, 50}, Qt::Key_Right, Qt::ShiftModifier, {110, 100, 50}},
        {"left", {100, 100, 50}, Qt::Key_Left, Qt::NoModifier, {99, 100, 50}},
        {"Shift+up", {100, 100, 50}, Qt::Key_Up, Qt::ShiftModifier, {100, 90, 50}},
        {"down", {100, 100, 50}, Qt::Key_Down, Qt::NoModifier, {100, 101, 50}},
        {"Shift+left at the left edge", {4, 30, 50}, Qt::Key_Left, Qt::ShiftModifier, {0, 30, 50}},
        {"up at the top", {30, 0, 50}, Qt::Key_Up, Qt::NoModifier, {30, 0, 50}},
        {"Shift+right near the right edge", {505, 30, 50}, Qt::Key_Right, Qt::ShiftModifier, {511, 30, 50}},
        {"down at the bottom", {30, 479, 50}, Qt::Key_Down, Qt::NoModifier, {30, 479, 50}},
        {"+", {100, 100, 50}, Qt::Key_Plus, Qt::NoModifier, {100, 100, 51}},
        {"+ typed with Shift", {100, 100, 50}, Qt::Key_Plus, Qt::ShiftModifier, {100, 100, 51}},
        {"-", {100, 100, 50}, Qt::Key_Minus, Qt::NoModifier, {100, 100, 49}},
        {"keypad +", {100, 100, 50}, Qt::Key_Plus, Qt::KeypadModifier, {100, 100, 51}},
        {"Shift+keypad -", {100, 100, 50}, Qt::Key_Minus, Qt::ShiftModifier | Qt::KeypadModifier, {100, 100, 40}},
        {"Page Up", {100, 100, 50}, Qt::Key_PageUp, Qt::NoModifier, {100, 100, 51}},
        {"Shift+Page Up", {100, 100, 50}, Qt::Key_PageUp, Qt::ShiftModifier, {100, 100, 60}},
        {"Page Down", {100, 100, 50}, Qt::Key_PageDown, Qt::NoModifier, {100, 100, 49}},
        {"Shift+Page Down to the smallest", {100, 100, 8}, Qt::Key_PageDown, Qt::ShiftModifier, {100, 100, 3}},
        {"- at the smallest", {100, 100, 3}, Qt::Key_Minus, Qt::NoModifier, {100, 100, 3}},
        {"keypad - above the smallest", {100, 100, 3.5}, Qt::Key_Minus, Qt::KeypadModifier, {100, 100, 3}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      PutCircle(c.from);
      const int starts = CountingStopwatch::starts;
      Press(c.key, c.modifiers);
      EXPECT_EQ(CircleNow(), c.to);
      EXPECT_EQ(CountingStopwatch::starts, starts + 1);
      EXPECT_EQ(Text(IDC_CENTER_X), std::to_string(static_cast<int>(c.to.x)));
      EXPECT_EQ(Text(IDC_RADIUS), std::to_string(static_cast<int>(std::lround(c.to.radius))));
    }
    // The anchor of a right drag is the mouse's alone.
    const Point anchor = AnchorNow();
    Press(Qt::Key_PageUp);
    EXPECT_EQ(AnchorNow(), anchor);
  });
}

TEST_F(CircleKeyboardTest, OnlyTheFocusedDisplayTakesTheKeysTabReachesItEnterAndEscapeCloseNothing) {
  Run([&](QWidget& window) {
    // Elsewhere an arrow is the control's own.
    QLineEdit* tolerance = Control<QLineEdit>(dlg, IDC_TOLERANCE);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    tolerance->setFocus();
    const ShownCircle start = CircleNow();
    const int starts = CountingStopwatch::starts;
    Press(Qt::Key_Right);
    EXPECT_EQ(CircleNow(), start);
    EXPECT_EQ(CountingStopwatch::starts, starts);
    // Tab goes on from the last button to the display, as the template orders them, and the
    // arrows then move the circle.
    ControlWidget(dlg, IDC_SAVE_IMAGE)->setFocus();
    Press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Display());
    Press(Qt::Key_Right);
    EXPECT_EQ(CircleNow(), (ShownCircle{start.x + 1, start.y, start.radius}));
    EXPECT_EQ(CountingStopwatch::starts, starts + 1);
    Press(Qt::Key_Left);
    EXPECT_EQ(CircleNow(), start);
    // Shift+Tab goes back, and a round of Tab comes back to it.
    Press(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), ControlWidget(dlg, IDC_SAVE_IMAGE));
    Press(Qt::Key_Tab);
    int tabs = 0;
    do {
      Press(Qt::Key_Tab);
      ++tabs;
    } while (QApplication::focusWidget() != Display() && tabs < 20);
    EXPECT_LT(tabs, 20);

    tolerance->setFocus();
    FocusDisplay(window);
    // The background around the picture shows that the display has the keyboard.
    window.resize(window.size() + QSize(40, 40));
    const QImage shown = Display()->grab().toImage();
    EXPECT_EQ(shown.pixel(Display()->width() - 1, Display()->height() - 1),
              Display()->palette().highlight().color().rgb());
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      Press(key);
      EXPECT_TRUE(window.isVisible());
      EXPECT_EQ(CircleNow(), start);
    }
    tolerance->setFocus();
    const QImage unfocused = Display()->grab().toImage();
    EXPECT_EQ(unfocused.pixel(Display()->width() - 1, Display()->height() - 1),
              Display()->palette().dark().color().rgb());
  });
}

TEST_F(CircleKeyboardTest, ShiftF10AndTheMenuKeyOpenAnEditBoxsOwnMenuThereAndTheSystemMenuElsewhere) {
  Run([&](QWidget& window) {
    FocusDisplay(window);
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)},
                                         std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()}}) {
      for (QWidget* focus : {static_cast<QWidget*>(Display()), ControlWidget(dlg, IDC_RECALC)}) {
        SCOPED_TRACE(focus->metaObject()->className());
        focus->setFocus();
        int menus = 0;
        QString last;
        ModalAnswers::Push([&](QWidget& popup) {
          auto* menu = qobject_cast<QMenu*>(&popup);
          ASSERT_NE(menu, nullptr);
          ++menus;
          last = menu->actions().back()->text();
          menu->close();
        });
        QTest::keyClick(focus, key, modifiers);
        EXPECT_EQ(menus, 1);
        EXPECT_EQ(last.toStdString(), "Tarnwell のﾊﾞｰｼﾞｮﾝ情報(&A)...");
      }
      // In an edit box it is the box's own menu, with its copy and paste.
      for (const auto& [id, pastes] : {std::pair{IDC_REF_DENSITY, true}, std::pair{IDC_MEAN, false}}) {
        QWidget* edit = ControlWidget(dlg, id);
        edit->setFocus();
        QTest::keyClick(edit, key, modifiers);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no menu opened in box " << id;
        EXPECT_EQ(menu->parentWidget(), edit);
        QStringList texts;
        for (const QAction* action : menu->actions()) texts << action->text();
        const QString all = texts.join(u'|');
        EXPECT_TRUE(all.contains(QString::fromUtf8("コピー"))) << all.toStdString();
        // A read-out is read-only: its menu copies and pastes nothing.
        EXPECT_EQ(all.contains(QString::fromUtf8("貼り付け")), pastes) << all.toStdString();
        menu->close();
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
      }
    }
    EXPECT_TRUE(window.isVisible());
  });
}

}  // namespace
