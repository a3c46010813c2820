// The video settings dialog on its real widgets: the path controls follow the check box, Browse
// on Qt's real file dialog, and what the caller reads after OK, Escape and the close box.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/camera/video_setup_dlg.h"
#include "res/resource_ids.h"
#include "tests/framework/modal_test_helpers.h"
#include "tests/unique_temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Drives the dialog through its widgets while RunModal shows it, and reads its two members
// afterwards, as a caller would. The teardown also fails a test whose pushed answers and shown
// dialogs did not match up.
class VideoSetupDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAnswers::Reset();
    folder = UniqueTempFolder("tarnwell-video-setup-" +
                              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override {
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
    fs::remove_all(folder);
  }

  QLineEdit* Path(const CVideoSetupDlg& dlg) const { return Control<QLineEdit>(dlg, IDC_SETTINGS_PATH); }
  QCheckBox* NoCamera(const CVideoSetupDlg& dlg) const { return Control<QCheckBox>(dlg, IDC_NO_CAMERA); }
  // Returns the state of the edit for both controls. If Browse differs, the expectation records a
  // failure but the caller still gets its answer.
  bool PathControlsEnabled(const CVideoSetupDlg& dlg) const {
    const bool edit = dlg.GetDlgItem(IDC_SETTINGS_PATH)->IsWindowEnabled();
    EXPECT_EQ(dlg.GetDlgItem(IDC_BROWSE)->IsWindowEnabled(), edit) << "the edit and Browse disagree";
    return edit;
  }
  // Sends real key events in place of setting the text. Selecting all and pressing Delete first
  // means an empty text leaves an empty box.
  void Type(const CVideoSetupDlg& dlg, const std::string& text) {
    QLineEdit* box = Path(dlg);
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, QString::fromStdString(text));
  }
  // Presses Browse with the file dialog answered by body.
  void Browse(const CVideoSetupDlg& dlg, std::function<void(QFileDialog&)> body) {
    // The answer has to be waiting before the click below, which does not return until the file
    // dialog has closed. The callback is moved into the answer, so it lives as long as the answer
    // does.
    ModalAnswers::Push([body = std::move(body)](QWidget& window) {
      auto* fileDialog = qobject_cast<QFileDialog*>(&window);
      ASSERT_NE(fileDialog, nullptr) << "not a file dialog";
      body(*fileDialog);
    });
    Control<QPushButton>(dlg, IDC_BROWSE)->click();
  }

  fs::path folder;
};

TEST_F(VideoSetupDialogTest, OpensWithAnEmptyPathTheBoxClearAndThePathControlsEnabled) {
  CVideoSetupDlg dlg;
  const INT_PTR result = RunModal(dlg, [&](QWidget& window) {
    EXPECT_EQ(window.windowTitle().toStdString(), "ビデオ設定ファイルの選択");
    EXPECT_EQ(Path(dlg)->text().toStdString(), "");
    EXPECT_FALSE(NoCamera(dlg)->isChecked());
    EXPECT_TRUE(PathControlsEnabled(dlg));
    // The edit has the focus at the start, so the operator can type a path without clicking first.
    EXPECT_EQ(window.focusWidget(), Path(dlg));
    QTest::keyClick(&window, Qt::Key_Escape);
  });
  // Escape ends the dialog as a cancel and leaves both members at their initial values.
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dlg.m_strSettingsFile, "");
  EXPECT_EQ(dlg.m_bNoCamera, FALSE);
}

TEST_F(VideoSetupDialogTest, TickingTheBoxByMouseOrKeyDisablesThePathControlsUntickingEnablesThem) {
  CVideoSetupDlg dlg;
  RunModal(dlg, [&](QWidget& window) {
    Type(dlg, "typed.ini");
    QTest::mouseClick(NoCamera(dlg), Qt::LeftButton);
    EXPECT_FALSE(PathControlsEnabled(dlg));
    // The member changes with the click itself, while the dialog is still open and before any OK.
    EXPECT_EQ(dlg.m_bNoCamera, TRUE);
    EXPECT_EQ(dlg.m_strSettingsFile, "typed.ini");  // the click takes both controls

    // The same switch by keyboard: the space bar toggles the box only while it has the focus.
    NoCamera(dlg)->setFocus();
    QTest::keyClick(NoCamera(dlg), Qt::Key_Space);
    EXPECT_TRUE(PathControlsEnabled(dlg));
    EXPECT_EQ(dlg.m_bNoCamera, FALSE);
    window.close();
  });
}

TEST_F(VideoSetupDialogTest, EnterOnTheCheckBoxPressesOk) {
  // The operator ticks the box with the space bar and confirms with Enter without leaving it.
  CVideoSetupDlg dlg;
  const INT_PTR result = RunModal(dlg, [&](QWidget&) {
    NoCamera(dlg)->setFocus();
    QTest::keyClick(NoCamera(dlg), Qt::Key_Space);
    // The focus is still on the check box here. Nothing else closes the dialog, so the result IDOK
    // below can only come from this key.
    QTest::keyClick(NoCamera(dlg), Qt::Key_Return);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dlg.m_bNoCamera, TRUE);
}

TEST_F(VideoSetupDialogTest, BrowseOpensOnTheShippedSettingsAndShowsTheChosenPathACancelResetsTypedText) {
  const std::string chosen = (folder / "camera.ini").string();
  // The file has to exist, since the file dialog is in the mode that accepts existing files only.
  std::ofstream(chosen) << "[capture]\nsource = videotestsrc\n";
  CVideoSetupDlg dlg;
  RunModal(dlg, [&](QWidget& window) {
    Type(dlg, "typed.ini");
    Browse(dlg, [](QFileDialog& fileDialog) {
      EXPECT_EQ(fs::path(fileDialog.directory().absolutePath().toStdString()),
                fs::path(TARNWELL_SOURCE_DIR) / "video_settings");
      EXPECT_EQ(fileDialog.fileMode(), QFileDialog::ExistingFile);
      EXPECT_EQ(fileDialog.nameFilters().size(), 1);
      EXPECT_TRUE(fileDialog.nameFilters().front().startsWith("ini file(*.ini)"));
      fileDialog.reject();
    });
    // Cancelling puts back the stored path. Nothing has been chosen yet and typing alone stores
    // nothing, so "typed.ini" gives way to an empty box.
    EXPECT_EQ(Path(dlg)->text().toStdString(), "");
    EXPECT_EQ(dlg.m_strSettingsFile, "");

    // A name without its extension gets ".ini".
    Browse(dlg, [&](QFileDialog& fileDialog) {
      fileDialog.setDirectory(QString::fromStdString(folder.string()));
      fileDialog.selectFile("camera");
      // Presses Open in Qt's own file dialog, whose button box is found by its object name. This
      // way the name passes through the dialog's checks, as it would for a user.
      fileDialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->click();
    });
    EXPECT_EQ(Path(dlg)->text().toStdString(), chosen);
    // Browse stores the choice at once, without waiting for OK.
    EXPECT_EQ(dlg.m_strSettingsFile, chosen);

    // The same cancel once a path has been chosen: "other.ini" was only typed, so the box returns
    // to the chosen path and not to an empty one.
    Type(dlg, "other.ini");
    Browse(dlg, [](QFileDialog& fileDialog) { fileDialog.reject(); });
    EXPECT_EQ(Path(dlg)->text().toStdString(), chosen);
    window.close();
  });
  // The dialog was closed, not confirmed, yet the path that Browse stored remains.
  EXPECT_EQ(dlg.m_strSettingsFile, chosen);
}

// OK does not judge the input: an empty path is accepted, and a path typed before ticking the box
// is handed over together with the tick.
TEST_F(VideoSetupDialogTest, OkTakesThePathAndTheBoxAsTheyAre) {
  const struct {
    std::string typed;
    bool tick;
  } cases[] = {{"/settings/board.ini", false}, {"", false}, {"board.ini", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.typed + "\"" + (c.tick ? ", ticked" : ""));
    CVideoSetupDlg dlg;
    const INT_PTR result = RunModal(dlg, [&](QWidget&) {
      // Typing comes before the tick, because ticking disables the edit.
      Type(dlg, c.typed);
      if (c.tick) NoCamera(dlg)->click();
      Control<QPushButton>(dlg, IDOK)->click();
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.m_strSettingsFile, c.typed);
    EXPECT_EQ(dlg.m_bNoCamera, c.tick ? TRUE : FALSE);
  }
}

// A click on the box stores the edit and the box together, and leaving without OK stores nothing
// more. The caller therefore finds the state of the last click, not the initial values and not the
// text last seen on screen.
TEST_F(VideoSetupDialogTest, EscapeAndTheCloseBoxKeepWhatTheLastClickOfTheBoxStored) {
  const struct {
    const char* name;
    std::function<void(QWidget&)> close;
  } ways[] = {
      {"Escape", [](QWidget& window) { QTest::keyClick(&window, Qt::Key_Escape); }},
      {"close box", [](QWidget& window) { window.close(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // Typed, ticked and unticked: both stored; typed again afterwards: ignored.
    CVideoSetupDlg unticked;
    EXPECT_EQ(RunModal(unticked,
                       [&](QWidget& window) {
                         Type(unticked, "first.ini");
                         NoCamera(unticked)->click();
                         // The second click stores again, now with the box clear, and enables the
                         // edit so that "second.ini" can be typed. That text has no click after
                         // it, so "first.ini" remains.
                         NoCamera(unticked)->click();
                         Type(unticked, "second.ini");
                         way.close(window);
                       }),
              IDCANCEL);
    EXPECT_EQ(unticked.m_strSettingsFile, "first.ini");
    EXPECT_EQ(unticked.m_bNoCamera, FALSE);

    // A new dialog for the other half: a single click leaves the box ticked, so the cancelled
    // dialog hands back TRUE along with the path.
    CVideoSetupDlg ticked;
    EXPECT_EQ(RunModal(ticked,
                       [&](QWidget& window) {
                         Type(ticked, "first.ini");
                         NoCamera(ticked)->click();
                         way.close(window);
                       }),
              IDCANCEL);
    EXPECT_EQ(ticked.m_strSettingsFile, "first.ini");
    EXPECT_EQ(ticked.m_bNoCamera, TRUE);
  }
}

}  // namespace
