// F1 in the inspection window: the program's help entry shows the manual named after the
// executable in the desktop's browser, in a window of its own where no browser takes it, or says
// that it is missing. Built twice: with a copy of
// the manual beside the test program, which TARNWELL_MANUAL names, and without one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>
#include <optional>
#include <vector>

#include "app/inspection_app.h"
#include "app/inspection_dlg.h"
#include "framework/control_host.h"
#include "framework/help_file.h"
#include "res/resource_ids.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/framework/modal_test_helpers.h"

namespace {

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAnswers::Reset();
    AfxEnableControlContainer();
    app.m_pMainWnd = &dlg;
    SetUrlOpener([this](const QUrl& url, const UrlOpened& done) {
      opened.push_back(url);
      done(browserTakesIt);
    });
  }
  void TearDown() override {
    SetUrlOpener({});
    qputenv("PATH", path);
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
  }

  // The program's own window that shows the manual; null while none is shown.
  static QTextBrowser* ManualWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* browser = qobject_cast<QTextBrowser*>(window); browser && browser->isVisible()) return browser;
    }
    return nullptr;
  }
  struct SeenManual {
    QString title;
    QUrl source;
    QString text;
    bool transient = false;  // a window over the inspection window, closed with it
  };

  // Presses F1 in a criterion box of the running window, as the operator does; a message box
  // that follows is recorded in `seen` and answered, and the manual's own window, waited for when
  // `manual` is given, recorded there.
  void PressF1(SeenMessageBox* seen = nullptr, SeenManual* manual = nullptr) {
    AnswerVideoSetupFilesOnly();
    RunModal(dlg, [&](QWidget& window) {
      if (seen) AnswerMessageBox(*seen);
      QTest::keyClick(ControlWidget(dlg, IDC_REF_DENSITY), Qt::Key_F1);
      // The browser's answer comes later, and the window takes input meanwhile.
      if (seen) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen->shown; }, 10000));
      }
      if (xdgOpenRan) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(xdgOpenRan->fileName()); }, 10000));
      }
      if (manual) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return ManualWindow() != nullptr; }, 10000));
        if (QTextBrowser* browser = ManualWindow()) {
          manual->title = browser->windowTitle();
          manual->source = browser->source();
          manual->text = browser->toPlainText();
          manual->transient = browser->parentWidget() == &window;
        }
      } else {
        // What a browser opens is not ours to show.
        QTest::qWait(50);
        EXPECT_EQ(ManualWindow(), nullptr);
      }
      window.close();
    });
  }

  // The program's own application object, whose message map holds the help entry.
  CInspectionApp app;
  CInspectionDlg dlg;
  // The desktop's own opener: an xdg-open of ours, first on PATH, that writes its argument into
  // ran and ends with this status.
  void UseXdgOpenEndingWith(int status) {
    SetUrlOpener({});
    ASSERT_TRUE(bin.isValid());
    xdgOpenRan.emplace(bin.filePath("ran"));
    QFile::remove(xdgOpenRan->fileName());
    // A new file in place of the old one, which an xdg-open still ending may be reading.
    QSaveFile script(bin.filePath("xdg-open"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        QString("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n").arg(xdgOpenRan->fileName()).arg(status).toUtf8());
    ASSERT_TRUE(script.commit());
    QFile::setPermissions(bin.filePath("xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (bin.path() + ":" + QString::fromLocal8Bit(path)).toLocal8Bit());
  }
  QString XdgOpenArgument() {
    QFile ran(xdgOpenRan->fileName());
    return ran.open(QIODevice::ReadOnly) ? QString::fromUtf8(ran.readAll()) : QString();
  }

  std::vector<QUrl> opened;
  bool browserTakesIt = true;
  const QByteArray path = qgetenv("PATH");
  QTemporaryDir bin;
  std::optional<QFile> xdgOpenRan;
};

#ifdef TARNWELL_MANUAL

TEST_F(HelpTest, F1ShowsTheManualBesideTheProgramInTheBrowser) {
  PressF1();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(TARNWELL_MANUAL));
}

// No browser: the manual in the program's own window, over the inspection window and closed with it.
TEST_F(HelpTest, AManualNoBrowserTakesIsShownInTheProgramsOwnWindow) {
  browserTakesIt = false;
  SeenManual manual;
  PressF1(nullptr, &manual);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(manual.title, "Tarnwell 操作説明");
  EXPECT_EQ(manual.source, QUrl::fromLocalFile(TARNWELL_MANUAL));
  EXPECT_TRUE(manual.text.contains("コマンドラインからの起動")) << manual.text.left(200).toStdString();
  EXPECT_TRUE(manual.transient);
  EXPECT_EQ(ManualWindow(), nullptr);
}

TEST_F(HelpTest, F1HandsTheManualToXdgOpenAndShowsItItselfWhenXdgOpenFails) {
  UseXdgOpenEndingWith(0);
  PressF1();
  EXPECT_EQ(QUrl(XdgOpenArgument()), QUrl::fromLocalFile(TARNWELL_MANUAL));

  // No browser: xdg-open is there, starts and ends with its status 3.
  UseXdgOpenEndingWith(3);
  SeenManual manual;
  PressF1(nullptr, &manual);
  EXPECT_EQ(QUrl(XdgOpenArgument()), QUrl::fromLocalFile(TARNWELL_MANUAL));
  EXPECT_EQ(manual.source, QUrl::fromLocalFile(TARNWELL_MANUAL));
}

#else

TEST_F(HelpTest, F1WithoutTheManualNamesTheMissingFile) {
  SeenMessageBox seen;
  PressF1(&seen);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.text, "ヘルプ ファイル about_help_missing_tests.html が見つかりません。");
  EXPECT_EQ(seen.caption, "about_help_missing_tests");
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
}

#endif

}  // namespace
