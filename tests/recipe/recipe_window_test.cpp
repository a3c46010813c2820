// Recipes in the real inspection window on the offscreen platform: opened and saved through the
// system menu's items and Qt's real file dialogs, given with --recipe, opened again at the next
// start, a recipe that has gone reported once, bad ones refused with their line, a recipe's
// camera reopened on real GStreamer pipelines (the capture component logged), and the events
// that opening and saving them make.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/inspection_dlg.h"
#include "components/register_imaging_components.h"
#include "components/runtime/call.h"
#include "res/resource_ids.h"
#include "tests/app/notice_on_display.h"
#include "tests/app/program_components.h"
#include "tests/app/run_inspection_window.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/camera/logged_video_capture.h"
#include "tests/file_dialog/file_dialog_answers.h"
#include "tests/framework/grey_bmp.h"
#include "tests/framework/modal_test_helpers.h"
#include "tests/results/sqlite_query.h"

namespace {

using Operations = std::vector<std::string>;

const std::string kTitle = "QuarnSample - 手動センサボールによる平均濃度検査";
const std::string kRecipe =
    "[recipe]\nname = part-A17\ncenter_x = 256\ncenter_y = 240\nradius = 80\nreference = 140\ntolerance = 12.5\n";
// Uniform frames of two greys, so that a mean tells which camera took the picture.
const std::string kLightCamera = "[capture]\nsource = videotestsrc pattern=solid-color foreground-color=0xFF808080\n";
const std::string kDarkCamera = "[capture]\nsource = videotestsrc pattern=solid-color foreground-color=0xFF404040\n";

class RecipeWindowTest : public InspectionWindowTest {
 protected:
  void SetUp() override {
    InspectionWindowTest::SetUp();
    RegisterLoggedVideoCapture(log);
  }
  void TearDown() override {
    RegisterImagingComponents();
    InspectionWindowTest::TearDown();
  }

  StartupOptions FilesOnly() const {
    StartupOptions options;
    options.noCamera = true;
    options.logFile = PathOf("results.csv");
    return options;
  }

  std::string Write(const std::string& name, const std::string& text) const {
    QFile file(QString::fromStdString(PathOf(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
    return PathOf(name);
  }
  std::string Read(const std::string& name) const {
    QFile file(QString::fromStdString(PathOf(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  }
  // The results log's last row, split at its commas (no field here holds one).
  std::vector<std::string> LastRow() const {
    const QList<QByteArray> lines = QByteArray::fromStdString(Read("results.csv")).trimmed().split('\n');
    std::vector<std::string> fields;
    for (const QByteArray& field : lines.back().trimmed().split(',')) fields.push_back(field.toStdString());
    return fields;
  }

  static std::string Text(const CInspectionDlg& dlg, int id) { return dlg.GetDlgItem(id)->GetWindowText(); }
  static std::vector<std::string> Shown(const CInspectionDlg& dlg) {
    return {Text(dlg, IDC_CENTER_X), Text(dlg, IDC_CENTER_Y), Text(dlg, IDC_RADIUS), Text(dlg, IDC_REF_DENSITY),
            Text(dlg, IDC_TOLERANCE)};
  }
  // The grey of the uniform picture shown, as the mean reads it.
  static std::string PictureGrey(const CInspectionDlg& dlg) {
    unsigned char* pixels = nullptr;
    Call(dlg.m_image, &IImageBuffer::GetPixels, &pixels, 0);
    char text[16];
    std::snprintf(text, sizeof text, "%d.00", pixels[0]);
    return text;
  }

  // Chooses the system menu's item with this id from the real popup (Alt+Space), as the operator
  // does, with the answers for what it opens then; the menu's items are recorded.
  void Choose(QWidget& window, int id, const std::function<void()>& answers) {
    ModalAnswers::Push([this, id](QWidget& popup) {
      auto& menu = dynamic_cast<QMenu&>(popup);
      menuItems.clear();
      for (QAction* action : menu.actions()) {
        menuItems.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        if (!action->isSeparator() && action->data().toULongLong() == static_cast<qulonglong>(id)) {
          menu.setActiveAction(action);
        }
      }
      QTest::keyClick(&menu, Qt::Key_Return);
    });
    answers();
    QTest::keyClick(&window, Qt::Key_Space, Qt::AltModifier);
  }

  CaptureLog log;
  std::vector<std::string> menuItems;
};

// A file dialog opened from the system menu, answered by typing: the offscreen platform leaves the
// menu, already closed, as the application's active window, so the dialog is made the active one
// first, as the desktop's window manager does.
void AnswerFromTheMenuByTyping(const std::string& name) {
  AnswerFileDialog([name](QFileDialog& dialog) {
    QApplication::setActiveWindow(&dialog);
    TypeName(dialog, name);
  });
}

// The same for a save over a file that is there: the question whether to replace it answered Yes.
void AnswerReplacingFromTheMenuByTyping(const std::string& name) {
  AnswerFileDialog([name](QFileDialog& dialog) {
    ModalAnswers::Push(
        [](QWidget& question) { qobject_cast<QMessageBox*>(&question)->button(QMessageBox::Yes)->click(); });
    QApplication::setActiveWindow(&dialog);
    TypeName(dialog, name);
  });
}

const std::vector<std::string> kDefaults{"100", "100", "50", "128", "20"};
const std::vector<std::string> kA17{"256", "240", "80", "140", "12.5"};

TEST_F(RecipeWindowTest, OpenedAndSavedThroughTheSystemMenuAndOpenedAgainAtTheNextStart) {
  const std::string recipe = Write("a17.ini", kRecipe);
  // A picture of grey 90, so that what is measured is an inspection with a row.
  const QByteArray grey = GreyBmp(90);
  StartupOptions withPicture = FilesOnly();
  withPicture.imageFile = Write("part.bmp", grey.toStdString());
  Run(withPicture, [&](CInspectionDlg& dlg, QWidget& window) {
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle) << "no recipe yet";
    EXPECT_EQ(Shown(dlg), kDefaults);

    Choose(window, IDM_RECIPE_OPEN, [&] { AnswerFromTheMenuByTyping(recipe); });
    ASSERT_GE(menuItems.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(menuItems.end() - 8, menuItems.end()),
              (std::vector<std::string>{"-", "ライブ表示(&L)\tF5", "推移グラフ(&T)...", "-", "レシピを開く(&O)...",
                                        "レシピを保存(&V)...", "-", "Tarnwell のﾊﾞｰｼﾞｮﾝ情報(&A)..."}));
    EXPECT_EQ(Shown(dlg), kA17);
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle + " [part-A17]");
    // Measured at once, with the recipe's name in the row.
    const std::vector<std::string> row = LastRow();
    ASSERT_EQ(row.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 9),
              (std::vector<std::string>{withPicture.imageFile, "256", "240", "80", "140", "12.5", "90.00", "NG"}));
    EXPECT_EQ(row[10], "part-A17");

    // The operator moves the circle and types a criterion, then saves as a new recipe.
    Call(dlg.m_circle, &ICircleShape::PutRadius, 33.0);
    Control<QLineEdit>(dlg, IDC_TOLERANCE)->setText("7.25");
    Choose(window, IDM_RECIPE_SAVE, [] { AnswerFromTheMenuByTyping("部品B"); });  // in the folder of the recipe in use
    EXPECT_EQ(Read("部品B.recipe"),
              "[recipe]\nname = 部品B\ncenter_x = 256\ncenter_y = 240\nradius = 33\nreference = 140\n"
              "tolerance = 7.25\n");
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle + " [部品B]");
    EXPECT_EQ(Read("a17.ini"), kRecipe) << "the recipe opened is not written";
  });

  Run(withPicture, [&](CInspectionDlg& dlg, QWidget& window) {
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle + " [部品B]");
    EXPECT_EQ(Shown(dlg), (std::vector<std::string>{"256", "240", "33", "140", "7.25"}));
    EXPECT_EQ(LastRow().at(10), "部品B");
  });
  EXPECT_EQ(log.Operations(), Operations{}) << "files only: no camera";
}

TEST_F(RecipeWindowTest, ARecipeOnTheCommandLineComesBeforeTheLastOneAndABadOneIsRefusedWithItsLine) {
  StartupOptions options = FilesOnly();
  options.recipeFile = Write("a17.ini", kRecipe);
  Run(options, [&](CInspectionDlg& dlg, QWidget& window) {
    EXPECT_EQ(Shown(dlg), kA17);
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle + " [part-A17]");
  });

  const struct {
    const char* what;
    std::string text;
    std::string reason;
  } cases[] = {
      {"out of range", "[recipe]\nname = x\ncenter_x = 512\n", "3 行目: 中心X（center_x）が画像（512 × 480）の外です"},
      {"missing camera file", kRecipe + "camera_settings = gone.ini\n",
       "8 行目: カメラ設定ファイル（camera_settings）がありません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    options.recipeFile = Write("bad.ini", c.text);
    SeenMessageBox refusal;
    AnswerMessageBox(refusal);
    // The window starts with the defaults, not with the last recipe.
    Run(options, [&](CInspectionDlg& dlg, QWidget& window) {
      EXPECT_EQ(refusal.text, "レシピを開けませんでした。\n" + *options.recipeFile + "\n" + c.reason);
      EXPECT_EQ(refusal.icon, QMessageBox::Warning);
      EXPECT_EQ(Shown(dlg), kDefaults);
      EXPECT_EQ(window.windowTitle().toStdString(), kTitle);
      // No row, or one without a recipe.
      const std::vector<std::string> row = LastRow();
      EXPECT_TRUE(row.size() <= 10 || row[10].empty()) << row[10];
    });
  }
  // A refused recipe is not remembered: the next start opens the good one again.
  Run(FilesOnly(), [&](CInspectionDlg& dlg, QWidget&) { EXPECT_EQ(Shown(dlg), kA17); });
}

TEST_F(RecipeWindowTest, ALastRecipeThatHasGoneIsReportedOnceAndTheWindowStartsWithTheDefaults) {
  StartupOptions options = FilesOnly();
  options.recipeFile = Write("a17.ini", kRecipe);
  Run(options, [&](CInspectionDlg& dlg, QWidget&) { EXPECT_EQ(Shown(dlg), kA17); });
  ASSERT_TRUE(QFile::remove(QString::fromStdString(*options.recipeFile)));

  SeenMessageBox gone;
  AnswerMessageBox(gone);
  Run(FilesOnly(), [&](CInspectionDlg& dlg, QWidget& window) {
    EXPECT_EQ(gone.text, "前回開いたレシピがありません。既定値で始めます。\n" + *options.recipeFile);
    EXPECT_EQ(Shown(dlg), kDefaults);
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle);
  });
  // Said once: a second message box would be closed unanswered and counted.
  Run(FilesOnly(), [&](CInspectionDlg& dlg, QWidget&) { EXPECT_EQ(Shown(dlg), kDefaults); });
}

TEST_F(RecipeWindowTest, AtStartTheRecipesCameraIsOfferedAndOpenedOnceAndTheMenusRecipeReopensIt) {
  const std::string light = Write("light.ini", kLightCamera);
  const std::string dark = Write("dark.ini", kDarkCamera);
  Write("a17.ini", kRecipe + "camera_settings = dark.ini\n");
  const Operations start{"PutSettingsFile", "Open", "PrepareImage", "Grab"};
  Operations once = start;
  once.push_back("Close");  // with the window

  // The settings dialog offers the recipe's camera; OK as offered opens it, once.
  StartupOptions options;
  options.recipeFile = PathOf("a17.ini");
  std::string offered;
  ModalAnswers::Push([&offered](QWidget& shown) {
    CWnd* dialog = video_setup_answer::SettingsDialogOf(shown);
    ASSERT_NE(dialog, nullptr);
    offered = video_setup_answer::Item<QLineEdit>(*dialog, IDC_SETTINGS_PATH)->text().toStdString();
    video_setup_answer::Item<QPushButton>(*dialog, IDOK)->click();
  });
  Run(options, [&](CInspectionDlg& dlg, QWidget&) {
    EXPECT_TRUE(dlg.m_bCameraActive);
    EXPECT_EQ(Text(dlg, IDC_MEAN), PictureGrey(dlg));
    EXPECT_NE(Text(dlg, IDC_MEAN), "126.00") << "the light camera's frame";
    EXPECT_EQ(Shown(dlg), kA17);
  });
  EXPECT_EQ(offered, dark);
  EXPECT_EQ(log.Operations(), once);

  // The operator's own choice (here the command line's) is the camera: still one Open.
  log.calls.clear();
  options.settingsFile = light;
  Run(options, [&](CInspectionDlg& dlg, QWidget&) {
    EXPECT_TRUE(dlg.m_bCameraActive);
    EXPECT_TRUE(dlg.GetDlgItem(IDC_GRAB)->IsWindowEnabled());
    EXPECT_EQ(Text(dlg, IDC_MEAN), "126.00") << "the light camera's frame";
    EXPECT_EQ(Shown(dlg), kA17);
  });
  EXPECT_EQ(log.Operations(), once);
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls[0].detail, light);

  // From the system menu while live runs (on the real capture, which live needs): live stops
  // before the camera closes, and the camera of the recipe in use goes into a recipe saved.
  RegisterImagingComponents();
  options.recipeFile.reset();
  options.settingsFile = dark;
  Write("b.ini",
        "[recipe]\nname = b\ncenter_x = 10\ncenter_y = 10\nradius = 5\nreference = 1\ntolerance = 1\n"
        "camera_settings = light.ini\n");
  Run(options, [&](CInspectionDlg& dlg, QWidget& window) {
    EXPECT_NE(Text(dlg, IDC_MEAN), "126.00");
    dlg.SendMessage(WM_SYSCOMMAND, IDM_LIVE);
    ASSERT_TRUE(dlg.Live().IsRunning());
    Choose(window, IDM_RECIPE_OPEN, [] { AnswerFromTheMenuByTyping("b.ini"); });
    EXPECT_FALSE(dlg.Live().IsRunning());
    EXPECT_TRUE(dlg.m_bCameraActive);
    EXPECT_EQ(Text(dlg, IDC_MEAN), "126.00") << "the light camera's frame";
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle + " [b]");

    Choose(window, IDM_RECIPE_SAVE, [] { AnswerFromTheMenuByTyping("c.ini"); });
    EXPECT_NE(Read("c.ini").find("\ncamera_settings = light.ini\n"), std::string::npos) << Read("c.ini");
  });
}

// The line's select by number on the real pipelines: the recipe's camera reopened as the menu's
// open does, one that does not open a notice and 04 and no box (one would fail the test), the
// select remembered as the last recipe; a save over a numbered recipe keeps its number.
TEST_F(RecipeWindowTest, TheLinesSelectReopensTheRecipesCameraWithoutABoxAndASaveKeepsTheNumber) {
  const std::string light = Write("light.ini", kLightCamera);
  Write("dark.ini", kDarkCamera);
  Write("broken.ini", "[capture]\nsource = filesrc location=/dev/zero\n");
  Write("a17.recipe", kRecipe + "number = 17\ncamera_settings = dark.ini\n");
  Write("b18.recipe",
        "[recipe]\nname = B18\ncenter_x = 10\ncenter_y = 20\nradius = 5\nreference = 1\ntolerance = 2\n"
        "number = 18\ncamera_settings = broken.ini\n");
  StartupOptions options;
  options.settingsFile = light;
  options.recipeFolder = folder.path().toStdString();
  Run(options, [&](CInspectionDlg& dlg, QWidget& window) {
    Station& station = dlg.InspectionStation();
    EXPECT_EQ(Text(dlg, IDC_MEAN), "126.00") << "the light camera's frame";
    EXPECT_EQ(station.OpenRecipe(17), RequestStatus::kDone);
    EXPECT_TRUE(dlg.m_bCameraActive);
    EXPECT_EQ(Text(dlg, IDC_MEAN), PictureGrey(dlg));
    EXPECT_NE(Text(dlg, IDC_MEAN), "126.00") << "not the recipe's camera";
    EXPECT_EQ(Shown(dlg), kA17);
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle + " [part-A17]");

    // In use as the menu leaves a recipe whose camera failed: files only until a camera opens.
    EXPECT_EQ(station.OpenRecipe(18), RequestStatus::kFailed);
    EXPECT_FALSE(dlg.m_bCameraActive);
    EXPECT_FALSE(dlg.GetDlgItem(IDC_GRAB)->IsWindowEnabled());
    EXPECT_EQ(Shown(dlg), (std::vector<std::string>{"10", "20", "5", "1", "2"}));
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle + " [B18]");
    EXPECT_EQ(NoticeShownOn(dlg).rfind("レシピのビデオデバイスのオープンに失敗しました", 0), 0u) << NoticeShownOn(dlg);
    DismissNoticeOn(dlg);

    // Saved by the operator over the numbered b18, not in use: it keeps its number, with the camera
    // of the recipe in use.
    EXPECT_EQ(station.OpenRecipe(17), RequestStatus::kDone);
    EXPECT_TRUE(dlg.m_bCameraActive);
    Choose(window, IDM_RECIPE_SAVE, [] { AnswerReplacingFromTheMenuByTyping("b18.recipe"); });
    EXPECT_EQ(Read("b18.recipe"),
              "[recipe]\nname = b18\ncenter_x = 256\ncenter_y = 240\nradius = 80\nreference = 140\n"
              "tolerance = 12.5\nnumber = 18\ncamera_settings = dark.ini\n");
    EXPECT_EQ(station.OpenRecipe(18), RequestStatus::kDone);
    EXPECT_TRUE(dlg.m_bCameraActive);
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle + " [b18]");
  });
  // The select is the last recipe, opened at the next start; with files only a select leaves the
  // camera closed.
  options.settingsFile.reset();
  options.noCamera = true;
  Run(options, [&](CInspectionDlg& dlg, QWidget& window) {
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle + " [b18]");
    EXPECT_EQ(dlg.InspectionStation().OpenRecipe(17), RequestStatus::kDone);
    EXPECT_EQ(window.windowTitle().toStdString(), kTitle + " [part-A17]");
    EXPECT_FALSE(dlg.m_bCameraActive);
  });
  // The start's camera, each select's close and start (the broken one's Open failing), the close
  // with the window; nothing with files only.
  const Operations start{"PutSettingsFile", "Open", "PrepareImage", "Grab", "Close"};
  Operations expected;
  for (int camera = 0; camera < 5; ++camera) {
    if (camera == 2) {
      expected.insert(expected.end(), {"PutSettingsFile", "Open", "GetErrorNumber", "Close"});
      continue;
    }
    expected.insert(expected.end(), start.begin(), start.end());
  }
  EXPECT_EQ(log.Operations(), expected);
}

// Files only is the operator's choice: a recipe's camera is not opened, and a save keeps it.
TEST_F(RecipeWindowTest, WithFilesOnlyARecipesCameraStaysClosedAndASaveKeepsIt) {
  Write("dark.ini", kDarkCamera);
  StartupOptions options = FilesOnly();
  options.recipeFile = Write("a17.ini", kRecipe + "camera_settings = dark.ini\n");
  Run(options, [&](CInspectionDlg& dlg, QWidget& window) {
    EXPECT_FALSE(dlg.m_bCameraActive);
    EXPECT_EQ(Shown(dlg), kA17);
    Choose(window, IDM_RECIPE_SAVE, [] { AnswerReplacingFromTheMenuByTyping("a17.ini"); });
  });
  EXPECT_EQ(Read("a17.ini"), kRecipe + "camera_settings = dark.ini\n");
  EXPECT_EQ(log.Operations(), Operations{});
}

// A recipe's criteria at the ends of what a number holds are shown in the boxes as numbers that
// read back: the select's measurement reads them without a box (one would fail the test).
TEST_F(RecipeWindowTest, ASelectOfTheLargestCriteriaShowsThemWithoutABox) {
  Write("huge.recipe",
        "[recipe]\nname = huge\ncenter_x = 256\ncenter_y = 240\nradius = 80\nreference = 1.7976931348623157e308\n"
        "tolerance = -1.7976931348623157e308\nnumber = 19\n");
  StartupOptions options = FilesOnly();
  options.recipeFolder = folder.path().toStdString();
  Run(options, [&](CInspectionDlg& dlg, QWidget&) {
    EXPECT_EQ(dlg.InspectionStation().OpenRecipe(19), RequestStatus::kDone);
    EXPECT_EQ(dlg.InspectionStation().CriteriaInUse().reference, 1.7976931348623157e308);
    EXPECT_EQ(dlg.InspectionStation().CriteriaInUse().tolerance, -1.7976931348623157e308);
  });
}

// The events of the window's recipes: the line's select is the PLC's, its circle and criteria the
// recipe's, and no inspection; criteria the operator types and saves in a recipe are the
// operator's, as typed criteria measured are.
TEST_F(RecipeWindowTest, ASelectIsThePlcsRecipeAndCriteriaTypedThenSavedAreTheOperators) {
  Write("a17.recipe", kRecipe + "number = 17\n");
  StartupOptions options = FilesOnly();
  options.recipeFolder = folder.path().toStdString();
  options.results.target = PathOf("results.sqlite");
  options.imageFile = Write("part.bmp", GreyBmp(40).toStdString());
  Run(options, [&](CInspectionDlg& dlg, QWidget& window) {
    EXPECT_EQ(dlg.InspectionStation().OpenRecipe(17), RequestStatus::kDone);
    dlg.GetDlgItem(IDC_TOLERANCE)->SetWindowText("5");
    Choose(window, IDM_RECIPE_SAVE, [] { AnswerFromTheMenuByTyping("narrow.recipe"); });
    Control<QPushButton>(dlg, IDC_RECALC)->click();
  });
  EXPECT_EQ(resultstest::SqliteQuery(options.results.target,
                                     "SELECT kind, who, before_value, after_value FROM events ORDER BY seq"),
            "start|station||\n"
            "recipe|plc||part-A17\n"
            "circle|recipe|x=100 y=100 r=50|x=256 y=240 r=80\n"
            "criteria|recipe|128 ± 20|140 ± 12.5\n"
            "recipe|operator|part-A17|narrow\n"
            "criteria|operator|140 ± 12.5|140 ± 5\n"
            "stop|station||\n");
  // The picture loaded at the start and 再計算; the select is none.
  EXPECT_EQ(resultstest::SqliteQuery(options.results.target, "SELECT seq, recipe, tolerance FROM inspections"),
            "1||20.0\n2|narrow|5.0\n");
}

}  // namespace
