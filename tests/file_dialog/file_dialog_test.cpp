// The file dialogs, answered on Qt's real file dialog widgets: typing a name and accepting,
// cancelling, the default extension, the existence checks, the overwrite question, the filter
// and the initial folder.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QPixmapCache>
#include <QTemporaryDir>
#include <QTreeView>
#include <functional>
#include <string>

#include "framework/dialog.h"
#include "framework/file_dialog.h"
#include "framework/message_box.h"
#include "tests/file_dialog/file_dialog_answers.h"
#include "tests/framework/modal_test_helpers.h"

namespace {

// Runs CFileDialog against live Qt dialogs by queueing an answer first and calling DoModal
// afterwards. DoModal blocks until the dialog closes, so the queued function is the only place
// where a test can act on the open window. A message box that appears on top needs an answer of
// its own, queued from inside the first one before the key that triggers it. The tests then
// compare the result code and path, and the fixture checks that each window was answered and no
// answer is left over.
constexpr const char* kFilter = "bitmap file(*.bmp)|*.bmp||";
// Leaves out OFN_PATHMUSTEXIST and OFN_OVERWRITEPROMPT on purpose of contrast: the tests for a
// missing folder and for replacing a file add them where they matter.
constexpr DWORD kMustExist = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;

class FileDialogTest : public ::testing::Test {
 protected:
  // The answer queue is shared by all tests, so it is emptied before each one.
  void SetUp() override {
    ModalAnswers::Reset();
    ASSERT_TRUE(folder.isValid());
    folderPath = folder.path().toStdString();
  }
  void TearDown() override {
    // Unanswered windows mean that a dialog opened unexpectedly; pending answers mean that an
    // expected one never did.
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
  }

  std::string PathOf(const char* name) const { return folder.filePath(name).toStdString(); }
  // Writes up to the first zero byte, as the content is a C string. The file is closed when the
  // function returns, so the dialogs see its full size.
  std::string MakeFile(const char* name, const char* content = "x") const {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return PathOf(name);
  }

  QTemporaryDir folder;
  // Kept as a member because lpstrInitialDir holds only a pointer, which must stay valid until
  // DoModal has returned.
  std::string folderPath;  // the dialogs' initial folder
};

TEST_F(FileDialogTest, ATypedNameIsTakenWithTheDefaultExtensionWhereItHasNone) {
  MakeFile("present.bmp");
  MakeFile("present.txt");
  // The extension is added only when the name has none, so present.txt stays as typed although
  // present.bmp exists too. The existence flag binds open dialogs alone, and an open dialog
  // without it accepts absent.bmp.
  const struct {
    BOOL open;
    DWORD flags;
    const char* typed;
    const char* chosen;
  } cases[] = {
      {TRUE, kMustExist, "present", "present.bmp"},
      {TRUE, kMustExist, "present.bmp", "present.bmp"},
      {TRUE, kMustExist, "present.txt", "present.txt"},
      {FALSE, kMustExist, "new", "new.bmp"},  // a save dialog takes a file that does not exist yet
      {FALSE, kMustExist, "new.png", "new.png"},
      {FALSE, kMustExist, "present", "present.bmp"},  // replaced without a question
      {TRUE, OFN_HIDEREADONLY, "absent", "absent.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.open ? "open " : "save ") + c.typed);
    CFileDialog dlg(c.open, "bmp", nullptr, c.flags, kFilter);
    dlg.m_ofn.lpstrInitialDir = folderPath.c_str();
    // Queued before DoModal, which does not return until the dialog has been answered.
    AnswerByTyping(c.typed);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPathName(), PathOf(c.chosen));
  }
}

TEST_F(FileDialogTest, ATypedFullPathIsTakenAsItIs) {
  QTemporaryDir other;
  // Lies outside any folder given to the dialog and does not exist yet, which a save dialog
  // allows. The Japanese name also shows that the path comes back unchanged as UTF-8.
  const std::string typed = QDir(other.path()).filePath("日本語の名前.bmp").toStdString();
  CFileDialog dlg(FALSE, "bmp", nullptr, kMustExist, kFilter);
  AnswerByTyping(typed);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.GetPathName(), typed);
}

TEST_F(FileDialogTest, CancellingOrClosingChoosesNothing) {
  MakeFile("present.bmp");
  // The Cancel button, the Escape key and closing the window must all end in the same result.
  const std::function<void(QFileDialog&)> endings[] = {
      [](QFileDialog& dialog) { DialogButton(dialog, QDialogButtonBox::Cancel)->click(); },
      [](QFileDialog& dialog) { QTest::keyClick(NameBox(dialog), Qt::Key_Escape); },
      [](QFileDialog& dialog) { dialog.close(); },
  };
  for (const auto& ending : endings) {
    for (const BOOL open : {TRUE, FALSE}) {
      CFileDialog dlg(open, "bmp", nullptr, kMustExist, kFilter);
      dlg.m_ofn.lpstrInitialDir = folderPath.c_str();
      AnswerFileDialog([&](QFileDialog& dialog) {
        // Names a file that exists and could be accepted, so the empty path below is due to the
        // cancelling and not to a useless name.
        QTest::keyClicks(NameBox(dialog), "present");
        ending(dialog);
      });
      EXPECT_EQ(dlg.DoModal(), IDCANCEL);
      EXPECT_EQ(dlg.GetPathName(), "");
    }
  }
}

TEST_F(FileDialogTest, AnOpenDialogThatNeedsAnExistingFileRefusesAMissingOne) {
  CFileDialog dlg(TRUE, "bmp", nullptr, kMustExist, kFilter);
  dlg.m_ofn.lpstrInitialDir = folderPath.c_str();
  SeenMessageBox refusal;
  AnswerFileDialog([&](QFileDialog& dialog) {
    // Must be queued before the name is typed: the refusal opens while Enter is being handled, so
    // TypeName returns only after the box has been answered.
    AnswerMessageBox(refusal);
    TypeName(dialog, "absent");
    EXPECT_TRUE(refusal.shown);
    EXPECT_NE(refusal.text.find("absent.bmp"), std::string::npos) << refusal.text;
    // The typed name matches no file in the list, so the dialog stays open with its accept button
    // disabled.
    EXPECT_FALSE(AcceptButton(dialog)->isEnabled());
    EXPECT_TRUE(dialog.isVisible());
    // Once the file is there the same name is taken.
    MakeFile("absent.bmp");
    // TypeName clears the box and types again, so the dialog checks the name afresh against the
    // folder's new contents.
    TypeName(dialog, "absent");
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.GetPathName(), PathOf("absent.bmp"));
}

// The list's type, size and date columns read as a Japanese desktop writes them, whatever the
// system's locale (the tests run in C).
void ExpectTheListInJapanese(QFileDialog& dialog) {
  auto* list = dialog.findChild<QTreeView*>("treeView");
  const QAbstractItemModel* rows = list->model();
  // The file system model fills in the background, so the rows are awaited. Two are expected, the
  // caller's one file and one folder, and the root index is read again at each try.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows->rowCount(list->rootIndex()) == 2; }));
  const QLocale japanese(QLocale::Japanese, QLocale::Japan);
  for (int row = 0; row < 2; ++row) {
    const auto cell = [&](int column) {
      return rows->index(row, column, list->rootIndex()).data().toString().toStdString();
    };
    // Built from the name shown in the row, since the order of file and folder is not relied on.
    // The file's real size and date then give the expected texts.
    const QFileInfo info(QDir(dialog.directory()).filePath(QString::fromStdString(cell(0))));
    SCOPED_TRACE(info.fileName().toStdString());
    if (info.isDir()) {
      EXPECT_EQ(cell(2), "フォルダー");
    } else {
      EXPECT_EQ(cell(1), japanese.formattedDataSize(info.size()).toStdString());
    }
    EXPECT_EQ(cell(3), japanese.toString(info.lastModified(), QLocale::ShortFormat).toStdString());
    // rfind with position 0 matches only at the start, so the date must begin with the full year
    // and a slash, such as "2026/". This holds the format itself, independently of what QLocale
    // returned above.
    EXPECT_EQ(cell(3).rfind(std::to_string(info.lastModified().date().year()) + '/', 0), 0u) << cell(3);
  }
}

TEST_F(FileDialogTest, QtsOwnTextsAreJapaneseAndTheLabelsShowTheirAccessKeys) {
  MakeFile("picture.bmp", "BM");
  ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
  const QString name = QCoreApplication::translate("QFileSystemModel", "Name");
  const QString notFound =
      QCoreApplication::translate("QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.");
  ASSERT_NE(name, "Name") << "Qt's Japanese translation is not loaded";
  // The first ten characters of the English text are exactly "%1\nFile no". Without these two
  // checks a missing translation would leave English on both sides of the later comparisons, and
  // they would pass.
  ASSERT_NE(notFound.left(10), "%1\nFile no");
  CFileDialog dlg(TRUE, "bmp", nullptr, kMustExist, kFilter);
  dlg.m_ofn.lpstrInitialDir = folderPath.c_str();
  SeenMessageBox refusal;
  AnswerFileDialog([&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.findChild<QTreeView*>("treeView")->model()->headerData(0, Qt::Horizontal).toString(), name);
    dialog.activateWindow();
    // Keyboard focus can be observed only in the active window, so the access keys are tried after
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // Each label takes its control's focus by its access key, so it shows the key, not an "&".
    const struct {
      const char* label;
      const char* control;
      Qt::Key key;
    } labels[] = {{"lookInLabel", "lookInCombo", Qt::Key_I},
                  {"fileNameLabel", "fileNameEdit", Qt::Key_N},
                  {"fileTypeLabel", "fileTypeCombo", Qt::Key_T}};
    for (const auto& label : labels) {
      SCOPED_TRACE(label.label);
      auto* control = dialog.findChild<QWidget*>(label.control);
      // The buddy is what receives the focus when a label's access key is pressed.
      EXPECT_EQ(dialog.findChild<QLabel*>(label.label)->buddy(), control);
      // Sent to the dialog and not to the label, as the shortcut has to work from wherever the
      // focus is.
      QTest::keyClick(&dialog, label.key, Qt::AltModifier);
      EXPECT_EQ(QApplication::focusWidget(), control);
    }
    ExpectTheListInJapanese(dialog);
    AnswerMessageBox(refusal);
    TypeName(dialog, "absent");
    // The name in the message carries the default extension, although only "absent" was typed.
    EXPECT_EQ(QString::fromStdString(refusal.text), notFound.arg("absent.bmp"));
    // A refused name leaves the dialog open, so it has to be ended here or DoModal would not
    // return.
    dialog.reject();
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(FileDialogTest, TheFolderMustExistOnlyWhenThePathFlagSaysSo) {
  const std::string typed = PathOf("missing/out.bmp");
  {
    // Without the path flag a save dialog hands back a path whose folder does not exist; creating
    // it is left to the caller.
    CFileDialog dlg(FALSE, "bmp", nullptr, kMustExist, kFilter);
    AnswerByTyping(typed);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPathName(), typed);
  }
  CFileDialog dlg(FALSE, "bmp", nullptr, kMustExist | OFN_PATHMUSTEXIST, kFilter);
  SeenMessageBox refusal;
  AnswerFileDialog([&](QFileDialog& dialog) {
    AnswerMessageBox(refusal);
    TypeName(dialog, typed);
    // The refusal leaves the dialog on screen, so the test itself ends it.
    EXPECT_TRUE(dialog.isVisible());
    dialog.reject();
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(refusal.shown);
  EXPECT_NE(refusal.text.find(PathOf("missing")), std::string::npos) << refusal.text;
}

TEST_F(FileDialogTest, ReplacingAFileIsAskedOnlyWithTheOverwriteFlag) {
  MakeFile("present.bmp");
  CFileDialog dlg(FALSE, "bmp", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kFilter);
  dlg.m_ofn.lpstrInitialDir = folderPath.c_str();
  std::string question;
  AnswerFileDialog([&](QFileDialog& dialog) {
    // No keeps the dialog open; Yes takes the file.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
      // One answer is queued per round, because each Enter opens one question. The answer is
      // captured by value, so the handler keeps its round's button; the text goes to the outer
      // variable.
      ModalAnswers::Push([&, answer](QWidget& window) {
        auto* box = qobject_cast<QMessageBox*>(&window);
        ASSERT_NE(box, nullptr);
        question = box->text().toStdString();
        box->button(answer)->click();
      });
      TypeName(dialog, "present");
      // After No the dialog is still up and the same name can be typed again. After Yes it has
      // closed, which ends the loop and DoModal with IDOK.
      EXPECT_EQ(dialog.isVisible(), answer == QMessageBox::No);
    }
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.GetPathName(), PathOf("present.bmp"));
  EXPECT_NE(question.find("present.bmp"), std::string::npos) << question;
}

TEST_F(FileDialogTest, ShowsTheFilterAsWrittenAndListsOnlyItsFiles) {
  MakeFile("a.bmp");
  MakeFile("b.txt");
  // The filter string alternates between a label and its patterns. Patterns are split at
  // semicolons, and the first entry is the one in use. "*.*" becomes "*", which also matches names
  // without a dot.
  const struct {
    const char* filter;
    QStringList shown;
    QStringList patterns;  // of the filter in use
  } cases[] = {
      {kFilter, {"bitmap file(*.bmp)"}, {"*.bmp"}},
      {"Images|*.bmp;*.dib|All files|*.*||", {"Images", "All files"}, {"*.bmp", "*.dib"}},
      {"All files|*.*||", {"All files"}, {"*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    CFileDialog dlg(TRUE, "bmp", nullptr, kMustExist, c.filter);
    dlg.m_ofn.lpstrInitialDir = folderPath.c_str();
    AnswerFileDialog([&](QFileDialog& dialog) {
      auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
      QStringList shown;
      for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
      EXPECT_EQ(shown, c.shown);
      // The model is examined instead of the visible rows, so the test need not wait for the
      // folder to load.
      auto* model = dialog.findChild<QFileSystemModel*>("qt_filesystem_model");
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->nameFilters(), c.patterns);
      dialog.reject();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
}

// Every column of the list is as wide as the widest text it shows, so none is cut short: a size
// of hundreds of KiB, the type of a picture and of a folder in Japanese, a long name; and the
// dialog is wide enough to show them all.
TEST_F(FileDialogTest, TheListsColumnsShowTheirTextsWhole) {
  MakeFile("ある検査画像のとても長い名前_2026年12月25日.bmp", "BM");
  // 720 * 1024 bytes make a size text of several digits. The filling has no zero bytes, so
  // MakeFile writes it to the end, and the temporary string lives until that call is over.
  MakeFile("large.bmp", std::string(720 * 1024, 'x').c_str());
  ASSERT_TRUE(QDir(folder.path()).mkdir("サブフォルダ"));
  for (const BOOL open : {TRUE, FALSE}) {
    SCOPED_TRACE(open ? "open" : "save");
    CFileDialog dlg(open, "bmp", nullptr, kMustExist, "All files|*.*||");
    dlg.m_ofn.lpstrInitialDir = folderPath.c_str();
    AnswerFileDialog([&](QFileDialog& dialog) {
      auto* list = dialog.findChild<QTreeView*>("treeView");
      const QAbstractItemModel* rows = list->model();
      // Two files and one folder; measuring earlier would miss the widest texts.
      ASSERT_TRUE(QTest::qWaitFor([&] { return rows->rowCount(list->rootIndex()) == 3; }));
      const QHeaderView* header = list->header();
      // Collects the texts that are wider than their column, header included, and skips hidden
      // columns. Returning the texts instead of a flag lets a failure name what is cut.
      const auto cut = [&] {
        QStringList texts;
        for (int column = 0; column < header->count(); ++column) {
          if (header->isSectionHidden(column)) continue;
          const int width = header->sectionSize(column);
          if (width < header->sectionSizeHint(column)) texts << "the header of column " + QString::number(column);
          for (int row = 0; row < 3; ++row) {
            const QModelIndex cell = rows->index(row, column, list->rootIndex());
            // The hint is the width the cell's own text asks for, so a narrower section would
            // shorten it.
            if (width < list->sizeHintForIndex(cell).width()) texts << cell.data().toString();
          }
        }
        return texts;
      };
      // The sizes and types come in after the names, and the dialog then grows to show the
      // columns side by side: the screen has room for them.
      // The expectations below say what did not come.
      static_cast<void>(
          QTest::qWaitFor([&] { return cut().isEmpty() && header->length() <= list->viewport()->width(); }));
      EXPECT_EQ(cut().join(", ").toStdString(), "");
      // The header's length is the sum of its column widths; if it fits the viewport, no sideways
      // scrolling is needed.
      EXPECT_LE(header->length(), list->viewport()->width());
      // Growing for the columns must not push the dialog, frame included, beyond the usable
      // screen.
      EXPECT_TRUE(dialog.screen()->availableGeometry().contains(dialog.frameGeometry()));
      dialog.reject();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
}

inline constexpr DialogTemplate kOwnerTemplate{950, "持ち主", WS_POPUP | WS_CAPTION, 0, "", 9, {0, 0, 100, 60}, {}, {}};

TEST_F(FileDialogTest, OpensModalOverItsOwnerInTheFolderOfAnInitialFile) {
  // A file path is deliberately used as the initial folder below; the dialog has to open in the
  // folder that contains it.
  const std::string initialFile = MakeFile("program");
  CDialog owner(kOwnerTemplate);
  // The file dialog runs inside the owner's own modal run, because the owner's window has to exist
  // to become its parent.
  RunModal(owner, [&](QWidget& ownerWindow) {
    CFileDialog dlg(TRUE, "bmp", nullptr, kMustExist, kFilter, &owner);
    dlg.m_ofn.lpstrInitialDir = initialFile.c_str();
    AnswerFileDialog([&](QFileDialog& dialog) {
      EXPECT_EQ(dialog.parentWidget(), &ownerWindow);
      EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
      EXPECT_EQ(dialog.windowTitle().toStdString(), "開く");
      EXPECT_EQ(AcceptButton(dialog)->text().toStdString(), "開く(&O)");
      EXPECT_EQ(DialogButton(dialog, QDialogButtonBox::Cancel)->text().toStdString(), "キャンセル");
      // Compared in canonical form, since the temporary folder may be reached through a symbolic
      // link.
      EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
      // The helpers find the controls by the object names of Qt's own dialog, which a native
      // dialog would not have.
      EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
      dialog.reject();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // Done only after the file dialog has returned, as that dialog is a child of this window.
    ownerWindow.close();
  });
}

// Each of these windows builds its icons afresh, so what they put into Qt's pixmap cache could
// never be found again: the cache is closed while one is up and open again with its limit after.
TEST_F(FileDialogTest, WindowsBuiltAfreshLeaveNothingInThePixmapCache) {
  const struct {
    const char* window;
    std::function<void()> open;
  } cases[] = {
      {"file dialog",
       [&] {
         CFileDialog dlg(TRUE, "bmp", nullptr, kMustExist, kFilter);
         dlg.m_ofn.lpstrInitialDir = folderPath.c_str();
         EXPECT_EQ(dlg.DoModal(), IDCANCEL);
       }},
      {"message box", [] { ShowMessageBox(nullptr, "本文", "題", MB_OK | MB_ICONWARNING); }},
  };
  QPixmap piece(16, 16);
  piece.fill(Qt::gray);
  // Differs from the 10240 set at the end, so the check after closing shows that the previous
  // limit came back and not some fixed value.
  QPixmapCache::setCacheLimit(2048);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    ASSERT_TRUE(QPixmapCache::insert("kept-before", piece));
    bool closedWhileUp = false;
    ModalAnswers::Push([&](QWidget& window) {
      // Both parts are evaluated while the window is up: the limit must be 0 and, given that, an
      // insertion must be refused.
      closedWhileUp = QPixmapCache::cacheLimit() == 0 && !QPixmapCache::insert("taken-while-up", piece);
      // Closing without a choice makes the file dialog return IDCANCEL, as its case expects.
      window.close();
    });
    c.open();
    EXPECT_TRUE(closedWhileUp);
    EXPECT_EQ(QPixmapCache::cacheLimit(), 2048);
    QPixmap found;
    // Looked up after the limit is back, so a piece that had been kept would be found.
    EXPECT_FALSE(QPixmapCache::find("taken-while-up", &found));
    EXPECT_TRUE(QPixmapCache::insert("kept-after", piece));
    EXPECT_TRUE(QPixmapCache::find("kept-after", &found));
  }
  // The cache belongs to the whole process, so later tests would otherwise run with this test's
  // small limit.
  QPixmapCache::setCacheLimit(10240);
}

}  // namespace
