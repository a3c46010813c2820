// The inspection window, run for real on the offscreen platform: start-up, the measurement
// cycle through Recalculate, the criteria exchange, the verdict, keys, resizing, and missing
// components.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/inspection_dlg.h"
#include "app/register_image_display.h"
#include "components/display/image_display_widget.h"
#include "components/register_imaging_components.h"
#include "components/runtime/call.h"
#include "components/runtime/class_registry.h"
#include "framework/control_host.h"
#include "framework/dialog_font.h"
#include "res/resource_ids.h"
#include "tests/app/program_components.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/framework/modal_test_helpers.h"

namespace {

// Full-width letters around an ideographic space (U+3000). The comparisons are exact, so a plain
// ASCII "OK" or an ordinary space would not match.
const std::string kOk = "Ｏ\u3000Ｋ";
const std::string kNg = "Ｎ\u3000Ｇ";

// Holds one dialog for each test. SetUp registers the components anew, and a test that unregisters
// one also puts it back at its end, since the registries are shared by the whole process.
class InspectionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAnswers::Reset();
    InstallProgramComponents();
  }
  void TearDown() override {
    // Both counts must be zero: a box that nobody expected fails the test, and so does a prepared
    // answer whose box never came.
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
  }

  // Runs the window with body acting on it, then closes it as the operator does. The video
  // settings dialog of the start-up is answered with files only, unless the start-up stops
  // before it.
  void Run(const std::function<void(QWidget& window)>& body, bool reachesSettingsDialog = true) {
    // Queued before RunModal because the dialog opens during start-up. When start-up stops
    // earlier, the answer would stay pending and fail TearDown, hence the flag.
    if (reachesSettingsDialog) AnswerVideoSetupFilesOnly();
    const INT_PTR result = RunModal(dlg, [&](QWidget& window) {
      body(window);
      window.close();
    });
    // Closing the window ends the modal loop with IDCANCEL, so this also shows that nothing else
    // ended it first.
    EXPECT_EQ(result, IDCANCEL);
  }

  std::string Text(int id) const { return dlg.GetDlgItem(id)->GetWindowText(); }
  // Replaces the box's text by real key events. Only the box changes; the dialog's members keep
  // their values until the next Recalculate reads the boxes.
  void Type(int id, const std::string& text) {
    QLineEdit* box = Control<QLineEdit>(dlg, id);
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, QString::fromStdString(text));
  }
  void Recalculate() { Control<QPushButton>(dlg, IDC_RECALC)->click(); }
  // Writes the grey into the dialog's own buffer as one block, at one byte a pixel, then hands the
  // image to the display again. The shown mean stays as it was until Recalculate.
  void FillImage(unsigned char grey) {
    unsigned char* pixels = nullptr;
    Call(dlg.m_image, &IImageBuffer::GetPixels, &pixels, 0);
    std::memset(pixels, grey, 512 * 480);
    Call(dlg.m_display, &IImageDisplay::SetImage, dlg.m_image);
  }
  ImageDisplayWidget* Display() const { return dynamic_cast<ImageDisplayWidget*>(ControlWidget(dlg, IDC_DISPLAY)); }
  // The time differs from run to run, so only its form is checked: digits, a point and two
  // decimals. An empty text, "-" or "エラー" does not match.
  static bool IsTime(const std::string& text) {
    return QRegularExpression("^\\d+\\.\\d\\d$").match(QString::fromStdString(text)).hasMatch();
  }

  // Constructed with the fixture, so before SetUp has installed the components.
  CInspectionDlg dlg;
};

TEST_F(InspectionWindowTest, StartsWithTheCircleInPlaceMeasuredAndJudged) {
  Run([&](QWidget& window) {
    EXPECT_EQ(window.windowTitle().toStdString(), "QuarnSample - 手動センサボールによる平均濃度検査");
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(Text(IDC_CENTER_X), "100");
    EXPECT_EQ(Text(IDC_CENTER_Y), "100");
    EXPECT_EQ(Text(IDC_RADIUS), "50");
    EXPECT_EQ(Text(IDC_MEAN), "0.00");  // a fresh image is black
    EXPECT_TRUE(IsTime(Text(IDC_TIME))) << Text(IDC_TIME);
    EXPECT_EQ(Text(IDC_REF_DENSITY), "128");
    EXPECT_EQ(Text(IDC_TOLERANCE), "20");
    // Mean 0 lies 128 away from the reference 128, far outside the tolerance of 20.
    EXPECT_EQ(Text(IDC_JUDGEMENT), kNg);
    EXPECT_EQ(Text(IDC_DRAG_HINT), "左ドラッグ：\u3000円移動\u3000\u3000  \u3000右ドラッグ：\u3000円半径変更");
    EXPECT_FALSE(dlg.GetDlgItem(IDC_GRAB)->IsWindowEnabled());
    EXPECT_FALSE(dlg.m_bCameraActive);
    EXPECT_EQ(Display()->FigureCount(), 1u);
  });
}

TEST_F(InspectionWindowTest, RecalculateMeasuresWithTheCriteriaAsEdited) {
  Run([&](QWidget&) {
    FillImage(100);
    Type(IDC_REF_DENSITY, "100");
    Type(IDC_TOLERANCE, "5");
    Recalculate();
    // With every pixel at 100 the mean is 100 wherever the circle stands.
    EXPECT_EQ(Text(IDC_MEAN), "100.00");
    EXPECT_EQ(Text(IDC_JUDGEMENT), kOk);
    EXPECT_EQ(dlg.m_dRefDensity, 100.0);
    EXPECT_EQ(dlg.m_dTolerance, 5.0);

    Type(IDC_REF_DENSITY, "95");
    Recalculate();
    EXPECT_EQ(Text(IDC_JUDGEMENT), kNg);  // 100 is the upper bound itself
  });
}

TEST_F(InspectionWindowTest, CriteriaBoxesAreReadAsTheExchangeReadsNumbers) {
  const std::string fortyDigits = "1234567890123456789012345678901234567890";
  // The order of the rows matters, as they share one window: a refused text leaves the tolerance
  // of the row before, so the 12 expected for the last three comes from " 12".
  const struct {
    std::string typed;
    bool readable;
    double tolerance;
    const char* shown;
  } cases[] = {
      {"1e3", true, 1000.0, "1000"}, {"12 ", true, 12.0, "12"},        {" 12", true, 12.0, "12"},
      {"12a", false, 12.0, "12"},    {fortyDigits, false, 12.0, "12"}, {"nan", false, 12.0, "12"},
  };
  Run([&](QWidget& window) {
    for (const auto& c : cases) {
      SCOPED_TRACE("\"" + c.typed + "\"");
      Type(IDC_REF_DENSITY, "100");
      Type(IDC_TOLERANCE, c.typed);
      SeenMessageBox box;
      // Prepared only for unreadable texts; an answer for a readable one would never be used.
      if (!c.readable) AnswerMessageBox(box);
      Recalculate();
      EXPECT_EQ(box.shown, !c.readable);
      if (!c.readable) {
        EXPECT_EQ(box.text, "数字を入力してください。");
        EXPECT_EQ(box.caption, "app_tests");
        // The refused box gets the focus, ready for the correction.
        EXPECT_EQ(window.focusWidget(), ControlWidget(dlg, IDC_TOLERANCE));
      }
      // The reference above it was taken in either case; the cycle ran and showed what it used.
      EXPECT_EQ(dlg.m_dRefDensity, 100.0);
      EXPECT_EQ(dlg.m_dTolerance, c.tolerance);
      // The box is rewritten from the member, so "1e3" turns into "1000" and a refused text gives
      // way to the last good value.
      EXPECT_EQ(Text(IDC_TOLERANCE), c.shown);
      EXPECT_TRUE(IsTime(Text(IDC_TIME)));
    }

    // A reference that is no number stops the exchange before the tolerance.
    Type(IDC_REF_DENSITY, "abc");
    // Readable, yet never taken, because the exchange stops at the reference above it; the
    // tolerance stays 12.
    Type(IDC_TOLERANCE, "7");
    SeenMessageBox box;
    AnswerMessageBox(box);
    Recalculate();
    EXPECT_EQ(dlg.m_dRefDensity, 100.0);
    EXPECT_EQ(dlg.m_dTolerance, 12.0);
    EXPECT_EQ(Text(IDC_REF_DENSITY), "100");
  });
}

TEST_F(InspectionWindowTest, VerdictIsOkOnlyStrictlyInsideTheTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // OK needs a distance from the reference strictly below the tolerance. 108.0 is exactly 20 away
  // and fails, while 108.004 passes although it rounds to 108.00 at two decimals, so the unrounded
  // mean counts. With tolerance 0 or below nothing can pass, and a NaN mean is NG.
  const struct {
    double reference, tolerance, mean;
    const std::string& verdict;
  } cases[] = {
      {128, 20, 108.0, kNg},   {128, 20, 148.0, kNg},   {128, 20, 108.01, kOk}, {128, 20, 147.99, kOk},
      {128, 20, 108.004, kOk}, {128, 20, 147.996, kOk}, {128, 20, 128.0, kOk},  {128, 0, 128.0, kNg},
      {128, -5, 128.0, kNg},   {128, 20, nan, kNg},     {128, 20, 0.0, kNg},    {128, 20, 255.0, kNg},
  };
  Run([&](QWidget&) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.reference << " ± " << c.tolerance << ", mean " << c.mean);
      // Set directly and judged without Recalculate, so neither the boxes nor the image take part.
      dlg.m_dRefDensity = c.reference;
      dlg.m_dTolerance = c.tolerance;
      dlg.Judge(c.mean);
      EXPECT_EQ(Text(IDC_JUDGEMENT), c.verdict);
    }
  });
}

TEST_F(InspectionWindowTest, AFailedMeasurementShowsErrorKeepsTheVerdictAndStillTimes) {
  Run([&](QWidget&) {
    FillImage(128);
    Recalculate();
    // The verdict must be OK first, or the check that it survives the failure would prove nothing.
    ASSERT_EQ(Text(IDC_JUDGEMENT), kOk);
    // A marker that is no time: finding a time afterwards proves that the failed cycle wrote one.
    dlg.GetDlgItem(IDC_TIME)->SetWindowText("-");
    // With radius 50 the circle spans -1050 to -950 and touches no pixel of the image.
    Call(dlg.m_circle, &ICircleShape::PutCenterX, -1000.0);
    Recalculate();
    EXPECT_EQ(Text(IDC_MEAN), "エラー");
    EXPECT_EQ(Text(IDC_JUDGEMENT), kOk);
    EXPECT_TRUE(IsTime(Text(IDC_TIME))) << Text(IDC_TIME);
    EXPECT_EQ(Text(IDC_CENTER_X), "-1000");

    // A radius past the integer range is measured saturated, not overflowed.
    Call(dlg.m_circle, &ICircleShape::PutCenterX, 100.0);
    // Above 2147483647, the largest 32-bit int. The saturated circle covers the whole picture,
    // which is 128 throughout.
    Call(dlg.m_circle, &ICircleShape::PutRadius, 3e9);
    Recalculate();
    EXPECT_EQ(Text(IDC_MEAN), "128.00");
  });
}

TEST_F(InspectionWindowTest, EnterAndEscapeLeaveTheWindowOpenOnlyTheCloseCommandEndsIt) {
  Run([&](QWidget& window) {
    // Any measurement cycle would overwrite this marker.
    dlg.GetDlgItem(IDC_TIME)->SetWindowText("-");
    Type(IDC_REF_DENSITY, "100");
    QTest::keyClick(ControlWidget(dlg, IDC_REF_DENSITY), Qt::Key_Return);
    QTest::keyClick(ControlWidget(dlg, IDC_REF_DENSITY), Qt::Key_Escape);
    QWidget* recalc = ControlWidget(dlg, IDC_RECALC);
    // Even with the focus on the button itself, Enter must not press it.
    recalc->setFocus();
    QTest::keyClick(recalc, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    // Nothing was pressed: no cycle ran, and the typed reference waits for the next one.
    EXPECT_EQ(Text(IDC_TIME), "-");
    EXPECT_EQ(dlg.m_dRefDensity, 128.0);
    Recalculate();
    EXPECT_EQ(dlg.m_dRefDensity, 100.0);
  });
}

TEST_F(InspectionWindowTest, ResizingKeepsTheDisplayFillingTheWindowWithTheHintUnderIt) {
  Run([&](QWidget& window) {
    const DialogUnits units(window.font());
    // Position and size in dialog units, converted with the window's font; they must agree with
    // the dialog template.
    const QRect templateDisplay = units.ToPixels({114, 5, 293, 326});
    const QRect templateHint = units.ToPixels({115, 342, 292, 10});
    const QRect recalc = ControlWidget(dlg, IDC_RECALC)->geometry();
    // Until the first size change the controls stand where the template puts them.
    EXPECT_EQ(ControlWidget(dlg, IDC_DISPLAY)->geometry(), templateDisplay);
    EXPECT_EQ(ControlWidget(dlg, IDC_DRAG_HINT)->geometry(), templateHint);

    // Grows, then shrinks. Both sizes are checked against the template's positions, so an error
    // that adds up over several resizes would show.
    for (const QSize size : {QSize(900, 700), QSize(700, 560)}) {
      SCOPED_TRACE(::testing::Message() << size.width() << " x " << size.height());
      window.resize(size);
      const QRect display = ControlWidget(dlg, IDC_DISPLAY)->geometry();
      const QRect hint = ControlWidget(dlg, IDC_DRAG_HINT)->geometry();
      EXPECT_EQ(display, QRect(templateDisplay.topLeft(), QSize(size.width() - templateDisplay.left() - 20,
                                                                size.height() - templateDisplay.top() - 20)));
      EXPECT_EQ(hint.left(), templateHint.left());
      EXPECT_EQ(hint.size(), templateHint.size());
      // The display ends 20 pixels above the window's lower edge, and the hint has to fit into
      // that strip.
      EXPECT_GT(hint.top(), display.bottom());
      EXPECT_LT(hint.bottom(), size.height());
      EXPECT_EQ(ControlWidget(dlg, IDC_RECALC)->geometry(), recalc);
    }
    // Narrower than the display's left edge plus the margin: the display has no width left.
    window.resize(150, 600);
    EXPECT_EQ(ControlWidget(dlg, IDC_DISPLAY)->width(), 0);
  });
}

TEST_F(InspectionWindowTest, WithoutTheCircleComponentTheErrorIsShownAndTheWindowRuns) {
  ClassRegistry::Instance().Unregister(CLSID_CircleShape);
  SeenMessageBox atStart;
  // Queued ahead of Run, as this box appears during start-up, before the body is called.
  AnswerMessageBox(atStart);
  Run(
      [&](QWidget& window) {
        EXPECT_TRUE(window.isVisible());
        // No measurement has succeeded, so the mean is empty and the verdict is neither OK nor NG.
        EXPECT_EQ(Text(IDC_MEAN), "");
        EXPECT_EQ(Text(IDC_JUDGEMENT), "??");
        SeenMessageBox onRecalculate;
        AnswerMessageBox(onRecalculate);
        Recalculate();
        EXPECT_EQ(onRecalculate.caption, "エラー");
        // The display refuses the missing figure, with its own description.
        EXPECT_EQ(onRecalculate.text.rfind("0x80004003\nDrawShape", 0), 0u) << onRecalculate.text;
        EXPECT_TRUE(window.isVisible());
      },
      false);
  EXPECT_EQ(atStart.caption, "エラー");
  EXPECT_EQ(atStart.text, "0x80004003");
  // Restores the class for later tests in the same process.
  RegisterImagingComponents();
}

TEST_F(InspectionWindowTest, WithoutTheDisplayControlTheWindowEndsSilentlyBeforeItsInitialisation) {
  ControlHost::Unregister(CLSID_ImageDisplay);
  // Would close the window if one opened. That it is still pending after DoModal proves that none
  // did.
  ModalAnswers::Push([](QWidget& window) { window.close(); });
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_EQ(ModalAnswers::Pending(), 1u);  // no window, no message
  // Both stay empty because the dialog ended before the step that creates them.
  EXPECT_FALSE(dlg.m_circle);
  EXPECT_FALSE(dlg.m_image);
  // Drops the unused answer on purpose, as TearDown requires none to be pending.
  ModalAnswers::Reset();
  RegisterImageDisplayControl();
}

}  // namespace
