// The windows as their templates draw them at 96 dpi: the template's font is not installed, so
// the dialog units come from its own metrics (7 x 12 pixels) while a substitute draws the text,
// and every control stands at the pixels the template gives it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <vector>

#include "app/about_dlg.h"
#include "app/camera/video_setup_dlg.h"
#include "app/inspection_dlg.h"
#include "components/display/image_display_widget.h"
#include "framework/dialog_font.h"
#include "tests/app/program_components.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/framework/modal_test_helpers.h"

namespace {

// Opens the program's own dialogs and compares every direct child with a list of kinds, texts and
// pixel rectangles. ExpectControls classifies the children with KindOf and TextOf, strikes off
// each one that matches an entry, and reports both entries without a control and controls without
// an entry. The pixel values hold only at 96 dpi and with base units of 7 x 12, so the fixture
// requires the first and a test of its own pins the second.
enum class Kind { Button, Edit, Label, Group, Display, Check, Icon };

// One control as the template should place it. The text is compared only for the kinds named below
// and is left empty for edits, the display and icons.
struct Expected {
  Kind kind;
  QString text;  // buttons, labels, groups and check boxes
  // Left, top, width and height, relative to the window's client area.
  QRect pixels;
};

// Sorts a widget by its class. Icons and texts are both QLabels, so a label counts as an icon once
// it holds a pixmap.
Kind KindOf(const QWidget& widget) {
  if (dynamic_cast<const ImageDisplayWidget*>(&widget)) return Kind::Display;
  if (qobject_cast<const QPushButton*>(&widget)) return Kind::Button;
  if (qobject_cast<const QCheckBox*>(&widget)) return Kind::Check;
  if (qobject_cast<const QLineEdit*>(&widget)) return Kind::Edit;
  if (qobject_cast<const QGroupBox*>(&widget)) return Kind::Group;
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    return label->pixmap().isNull() ? Kind::Label : Kind::Icon;
  }
  return Kind::Edit;
}

// QAbstractButton covers push buttons and check boxes alike. Widgets without a caption, such as
// edits, give an empty text, which also shows up in the failure messages.
QString TextOf(const QWidget& widget) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
  if (const auto* group = qobject_cast<const QGroupBox*>(&widget)) return group->title();
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
  return {};
}

// Each expected control is one of the window's own children, with its kind, text and rectangle;
// the window has no other children.
void ExpectControls(const QWidget& window, const std::vector<Expected>& expected) {
  // Direct children only, so widgets that a control creates inside itself are not counted. Group
  // boxes are siblings of the controls they surround, not their parents, which is why all
  // rectangles share the window's coordinates.
  QList<QWidget*> children = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // A wrong count does not stop the comparison, so the messages below can still name the controls
  // at fault.
  EXPECT_EQ(static_cast<std::size_t>(children.size()), expected.size());
  for (const Expected& control : expected) {
    const auto found = std::find_if(children.begin(), children.end(), [&](const QWidget* child) {
      // Kind and rectangle must match exactly, without tolerance; one pixel off is reported as a
      // missing control and an unexpected one.
      return KindOf(*child) == control.kind && child->geometry() == control.pixels &&
             (control.kind == Kind::Edit || control.kind == Kind::Display || control.kind == Kind::Icon ||
              TextOf(*child) == control.text);
    });
    if (found == children.end()) {
      ADD_FAILURE() << "no control \"" << control.text.toStdString() << "\" at " << control.pixels.x() << ", "
                    << control.pixels.y() << " " << control.pixels.width() << " x " << control.pixels.height();
    } else {
      // A matched child is removed, so it cannot satisfy a second entry.
      children.erase(found);
    }
  }
  for (const QWidget* child : children) {
    ADD_FAILURE() << "unexpected control \"" << TextOf(*child).toStdString() << "\" at " << child->x() << ", "
                  << child->y() << " " << child->width() << " x " << child->height();
  }
}

class TemplateLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops answers left by an earlier test, which would otherwise be given to this test's
    // windows.
    ModalAnswers::Reset();
    InstallProgramComponents();
    // A failed ASSERT here skips the test body, so another resolution gives one clear message
    // instead of a list of misplaced controls. At 96 dpi the 9-point font is 9 * 96 / 72 = 12
    // pixels high.
    ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), 96.0) << "these pixels are those of 96 dpi";
  }
  void TearDown() override {
    // The test program closes unanswered modal windows at once, so a surprise window is noticed
    // only through this count. The second check finds answers whose window never appeared.
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
  }
};

TEST_F(TemplateLayoutTest, TheTemplateFontKeepsItsBaseUnitsWhileASubstituteDrawsIt) {
  const QFont font = ChooseDialogFont("ＭＳ Ｐゴシック", 9);
  // QFont keeps the name that was asked for, while QFontInfo names the font that really draws.
  EXPECT_EQ(font.family(), "ＭＳ Ｐゴシック");
  EXPECT_EQ(QFontInfo(font).family(), "IPAPGothic");
  const DialogUnits units(font);
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height, so 7 x 12 gives 1.75 and 1.5 pixels per unit.
  EXPECT_EQ(units.BaseWidth(), 7);
  EXPECT_EQ(units.BaseHeight(), 12);
  // An installed font is measured as it draws: IPA's line is a pixel taller.
  const DialogUnits installed(ChooseDialogFont("IPAPGothic", 9));
  EXPECT_EQ(installed.BaseWidth(), 7);
  EXPECT_EQ(installed.BaseHeight(), 13);
}

TEST_F(TemplateLayoutTest, InspectionWindowPutsAllTwentyFiveControlsWhereTheTemplateDoes) {
  CInspectionDlg dlg;
  // Has to come before RunModal queues its body, as answers are used in the order of the windows.
  AnswerVideoSetupFilesOnly();
  RunModal(dlg, [&](QWidget& window) {
    // Smaller than the 800 x 600 offscreen screen, so the template is laid out without being
    // scaled down.
    EXPECT_EQ(window.size(), QSize(753, 542));
    // The order of the entries does not matter. The judgement's text is read from the dialog's
    // member during the run, so this test fixes only its place.
    ExpectControls(window, {
                               {Kind::Button, "Grab", {4, 6, 187, 35}},
                               {Kind::Edit, {}, {93, 168, 82, 21}},
                               {Kind::Edit, {}, {93, 192, 82, 21}},
                               {Kind::Button, "再計算", {79, 222, 103, 35}},
                               {Kind::Edit, {}, {91, 296, 82, 21}},
                               {Kind::Edit, {}, {91, 320, 82, 21}},
                               {Kind::Button, "画像ファイル読込", {88, 450, 105, 35}},
                               {Kind::Button, "画像ファイル保存", {88, 489, 105, 35}},
                               {Kind::Group, "検査円", {4, 47, 187, 90}},
                               {Kind::Display, {}, {200, 8, 513, 489}},
                               {Kind::Group, "平均濃度計算", {5, 144, 186, 122}},
                               {Kind::Label, "平均濃度値", {19, 171, 67, 18}},
                               {Kind::Label, "処理時間", {21, 195, 65, 18}},
                               {Kind::Label, "中心X", {19, 72, 63, 21}},
                               {Kind::Label, "100", {88, 71, 60, 21}},
                               {Kind::Label, "中心Y", {19, 93, 63, 21}},
                               {Kind::Label, "100", {88, 92, 60, 21}},
                               {Kind::Label, "半径", {19, 114, 63, 21}},
                               {Kind::Label, "50", {88, 113, 60, 21}},
                               {Kind::Group, "判定基準", {4, 272, 186, 81}},
                               {Kind::Label, "基準濃度値", {18, 299, 67, 18}},
                               {Kind::Label, "許容差(±)", {19, 323, 65, 18}},
                               {Kind::Group, "判定", {5, 359, 186, 59}},
                               {Kind::Label, dlg.m_strJudgement.c_str(), {39, 380, 112, 24}},
                               {Kind::Label,
                                "左ドラッグ：\u3000円移動\u3000\u3000  \u3000右ドラッグ：\u3000円半径変更",
                                {201, 513, 511, 15}},
                           });
    window.close();
  });
}

TEST_F(TemplateLayoutTest, AboutBoxAndVideoSettingsDialogTakeTheTemplatePixelsToo) {
  CAboutDlg about;
  // The two dialogs run one after the other, each with its own body; the first has to close before
  // the second opens.
  RunModal(about, [&](QWidget& window) {
    EXPECT_EQ(window.size(), QSize(411, 83));
    ExpectControls(window, {
                               {Kind::Icon, {}, {19, 26, 32, 32}},
                               {Kind::Label, "Tarnwell Version 1.0", {70, 15, 208, 12}},
                               {Kind::Label, "Tarnwell ｱﾌﾟﾘｹｰｼｮﾝ 1.0.0.1", {70, 38, 208, 12}},
                               {Kind::Button, "OK", {312, 11, 88, 21}},
                           });
    window.close();
  });
  CVideoSetupDlg settings;
  RunModal(settings, [&](QWidget& window) {
    EXPECT_EQ(window.size(), QSize(495, 165));
    ExpectControls(
        window,
        {
            {Kind::Edit, {}, {35, 80, 326, 23}},
            {Kind::Button, "Browse...", {371, 77, 60, 27}},
            {Kind::Check, "カメラ入力を使わない （ファイルからの読込みのみ）", {30, 125, 298, 17}},
            {Kind::Button, "OK", {396, 11, 88, 21}},
            {Kind::Label, "OSTREL製キャプチャボードのビデオ設定ファイルを選択してください。", {28, 21, 347, 27}},
            {Kind::Label, "（他社製のキャプチャボードは使用できません）", {32, 50, 285, 23}},
        });
    window.close();
  });
}

}  // namespace
