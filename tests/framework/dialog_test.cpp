// Modal runs of template dialogs: creation, initialisation, ending, keys, system menu, layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <array>

#include "framework/dialog_font.h"
#include "tests/framework/modal_test_helpers.h"
#include "tests/framework/test_dialog.h"

namespace {

using DialogTest = FrameworkTest;

// Each test fills a dialog's members and hooks first, then RunModal queues the test's body and
// calls DoModal, which returns only when the window has ended. The body therefore runs inside the
// modal loop, where the widgets exist, and has to end the window itself. Results, members and
// recorded calls are checked after the run. Windows opened from within a body, such as the system
// menu, need their own answer queued before the key or event that opens them.
TEST_F(DialogTest, InitialisesBeforeTheFirstShowAndOkTakesTheControlsIntoTheMembers) {
  dialog.m_strName = "あいう";
  dialog.m_dFirst = 128.0;
  dialog.m_nCheck = 1;
  // Starts as true so that the check after the run also fails if the initialisation hook was never
  // called.
  bool visibleDuringInit = true;
  dialog.onInit = [&] { visibleDuringInit = dialog.GetSafeHwnd()->isVisible(); };
  const INT_PTR result = RunModal(dialog, [&](QWidget& window) {
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(Control<QLineEdit>(dialog, kNameBox)->text().toStdString(), "あいう");
    EXPECT_EQ(Control<QLineEdit>(dialog, kFirstNumberBox)->text(), "128");
    EXPECT_TRUE(Control<QCheckBox>(dialog, kCheck)->isChecked());
    // Centred on the screen when it first opens.
    const QRect screen = window.screen()->availableGeometry();
    // One pixel of tolerance, because QRect::center() rounds to whole pixels when a side is even.
    EXPECT_NEAR(window.geometry().center().x(), screen.center().x(), 1);
    EXPECT_NEAR(window.geometry().center().y(), screen.center().y(), 1);
    // Changes only the widgets; the members take these values when OK is pressed.
    Control<QLineEdit>(dialog, kNameBox)->setText("えお");
    Control<QCheckBox>(dialog, kCheck)->setChecked(false);
    Control<QPushButton>(dialog, IDOK)->click();
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.initCalls, 1);
  EXPECT_FALSE(visibleDuringInit);
  EXPECT_EQ(dialog.m_strName, "えお");
  EXPECT_EQ(dialog.m_nCheck, 0);
  // The window is gone once DoModal returns, so controls can be looked up only inside the body.
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

TEST_F(DialogTest, CloseBoxAndEscapeCancelEnterPressesTheDefaultButton) {
  // Escape and Return go to the name box, not the window, so they must get from the focused
  // control to the dialog.
  const struct {
    const char* how;
    std::function<void(TestDialog&, QWidget&)> act;
    INT_PTR result;
  } cases[] = {
      {"close box", [](TestDialog&, QWidget& window) { window.close(); }, IDCANCEL},
      {"Escape", [](TestDialog& run, QWidget&) { QTest::keyClick(ControlWidget(run, kNameBox), Qt::Key_Escape); },
       IDCANCEL},
      {"Enter", [](TestDialog& run, QWidget&) { QTest::keyClick(ControlWidget(run, kNameBox), Qt::Key_Return); }, IDOK},
      {"Alt+F4", [](TestDialog&, QWidget& window) { QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier); }, IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // A fresh dialog for each case, so no member values or results carry over from the run before.
    TestDialog run;
    EXPECT_EQ(RunModal(run, [&](QWidget& window) { c.act(run, window); }), c.result);
  }
}

TEST_F(DialogTest, PreTranslateMessageSeesKeyPressesBeforeTheControls) {
  std::vector<MSG> seen;
  // Returning true swallows the key. Typing "bab" records three presses, but the middle one never
  // reaches the box, which leaves "bb".
  dialog.preTranslate = [&](MSG& msg) {
    seen.push_back(msg);
    return msg.message == WM_KEYDOWN && msg.wParam == 'A';
  };
  QWidget* nameWidget = nullptr;
  RunModal(dialog, [&](QWidget& window) {
    QLineEdit* name = Control<QLineEdit>(dialog, kNameBox);
    // Kept for the check after the run, which compares the pointer and does not use the widget.
    nameWidget = name;
    QTest::keyClicks(name, "bab");
    EXPECT_EQ(name->text(), "bb");
    window.close();
  });
  ASSERT_EQ(seen.size(), 3u);
  // wParam is the virtual-key code, the capital 'A', although a small letter was typed. Key
  // releases are not recorded, or there would be more than three messages.
  EXPECT_EQ(seen[1].wParam, static_cast<WPARAM>('A'));
  for (const MSG& msg : seen) EXPECT_EQ(msg.hwnd, nameWidget);
}

TEST_F(DialogTest, SystemMenuOffersTheStandardCommandsAndWhatTheProgramAppends) {
  dialog.onInit = [&] { dialog.GetSystemMenu(FALSE)->AppendMenu(MF_STRING, kAppendedCommand, "追加(&A)..."); };
  QStringList items;
  const auto choose = [&](UINT command) {
    // Runs later, when the menu opens, so the command is captured by value while the list outlives
    // it by reference. A window that is not a menu makes the cast throw.
    ModalAnswers::Push([&items, command](QWidget& window) {
      auto& menu = dynamic_cast<QMenu&>(window);
      // Only the texts of the last menu opened are kept.
      items.clear();
      for (QAction* action : menu.actions()) {
        if (action->isSeparator()) continue;
        items << action->text();
        // The action's data holds its command id; making it active lets the Return below choose
        // it.
        if (action->data().toULongLong() == command) menu.setActiveAction(action);
      }
      QTest::keyClick(&menu, Qt::Key_Return);
    });
  };
  const INT_PTR result = RunModal(dialog, [&](QWidget& window) {
    // Queued before the key press, because the menu is open and answered before keyClick returns.
    choose(kAppendedCommand);
    QTest::keyClick(&window, Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(dialog.systemCommands, std::vector<UINT>{kAppendedCommand});
    EXPECT_TRUE(window.isVisible());
    // No window.close() follows: choosing the close command has to end the dialog by itself.
    choose(SC_CLOSE);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(2, 2), window.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&window, &rightClick);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dialog.systemCommands, (std::vector<UINT>{kAppendedCommand, SC_CLOSE}));
  EXPECT_EQ(items, (QStringList{"元のサイズに戻す(&R)", "移動(&M)", "サイズ変更(&S)", "最小化(&N)", "最大化(&X)",
                                "閉じる(&C)\tAlt+F4", "追加(&A)..."}));
}

TEST_F(DialogTest, TemplateIsLaidOutInDialogUnitsOfTheDialogFont) {
  RunModal(dialog, [&](QWidget& window) {
    // The machine has no "ＭＳ Ｐゴシック": the framework falls back to IPA's proportional Gothic.
    EXPECT_EQ(QFontInfo(window.font()).family(), "IPAPGothic");
    const DialogUnits units(window.font());
    // With a base width of zero the expected widths would all be zero too.
    EXPECT_GT(units.BaseWidth(), 0);
    EXPECT_EQ(window.size(), QSize(units.ToPixelsX(160), units.ToPixelsY(100)));
    // With base units of 7 x 12, the left edge is 100 * 7 / 4 = 175 and the top is 10 * 12 / 8 =
    // 15.
    EXPECT_EQ(ControlWidget(dialog, kActionButton)->geometry(),
              QRect(units.ToPixelsX(100), units.ToPixelsY(10), units.ToPixelsX(50), units.ToPixelsY(14)));
    EXPECT_EQ(window.windowTitle(), "テスト");
    window.close();
  });
}

// 700 x 500 units are 1225 x 750 pixels, wider and taller than the 800 x 600 offscreen screen.
inline constexpr std::array<ControlTemplate, 2> kLargeControls = {{
    {kNameBox, ControlKind::Edit, kControlStyle | WS_BORDER, 0, "", {10, 10, 80, 14}},
    {kActionButton, ControlKind::PushButton, kControlStyle, 0, "Action", {600, 470, 90, 20}},
}};
// The button ends at 690 of 700 and 490 of 500 units, so it would lie outside the window if the
// window shrank and the button did not.
inline constexpr DialogTemplate kLargeTemplate{
    951, "大きい", WS_POPUP | WS_CAPTION | WS_THICKFRAME, 0, "ＭＳ Ｐゴシック", 9, {0, 0, 700, 500}, kLargeControls,
    {}};

TEST_F(DialogTest, ATemplateLargerThanTheScreenIsLaidOutAtTheLargestScaleThatFits) {
  CDialog large(kLargeTemplate);
  RunModal(large, [&](QWidget& window) {
    const QRect available = window.screen()->availableGeometry();
    // Measured from the template's font at its full 9 points, as the window's own font is already
    // scaled down.
    const DialogUnits units = DialogUnits(ChooseDialogFont("ＭＳ Ｐゴシック", 9));
    // The width decides; the frame a window manager would draw is left free.
    EXPECT_LT(window.width(), available.width());
    EXPECT_GT(window.width(), available.width() - 20);
    // Taken from the width the window really got (800 / 1225 is about 0.65, 600 / 750 is 0.8), so
    // the checks below need not know how much room was left for the frame.
    const double scale = static_cast<double>(window.width()) / units.ToPixelsX(700);
    EXPECT_NEAR(window.height(), units.ToPixelsY(500) * scale, 1.5);
    // The controls and the font keep their proportions, the last control inside the window.
    const QRect button = ControlWidget(large, kActionButton)->geometry();
    EXPECT_NEAR(button.left(), units.ToPixelsX(600) * scale, 1.5);
    // QRect::bottom() is one less than top plus height, hence the 1; 490 is the button's top of
    // 470 plus its height of 20.
    EXPECT_NEAR(button.bottom() + 1, units.ToPixelsY(490) * scale, 1.5);
    EXPECT_TRUE(window.rect().contains(button));
    EXPECT_NEAR(window.font().pointSizeF(), 9 * scale, 0.01);
    window.close();
  });
}

}  // namespace
