#include "framework/file_dialog.h"

#include <QChildEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "framework/file_list_texts.h"
#include "framework/modal_answers.h"
#include "framework/pixmap_cache_closed.h"
#include "framework/win_app.h"
#include "framework/wnd.h"

namespace {

// Qt's file dialog, with the folder check of OFN_PATHMUSTEXIST, and the questions it asks on its
// own (file not found, replace the file) answered through the testing seam like every modal window.
class FileDialogWindow : public QFileDialog {
 public:
  FileDialogWindow(QWidget* owner, bool pathMustExist) : QFileDialog(owner), pathMustExist_(pathMustExist) {}

  void accept() override {
    const QStringList files = selectedFiles();
    if (pathMustExist_ && !files.isEmpty()) {
      const QFileInfo chosen(files.front());
      if (!chosen.isDir() && !chosen.dir().exists()) {
        const QString text = QString::fromUtf8("%1\nフォルダが見つかりません。\nフォルダ名を確認してください。");
        QMessageBox::warning(this, windowTitle(), text.arg(chosen.absolutePath()));
        return;
      }
    }
    QFileDialog::accept();
  }

 protected:
  void childEvent(QChildEvent* event) override {
    QFileDialog::childEvent(event);
    if (!event->polished()) return;
    if (auto* box = qobject_cast<QMessageBox*>(event->child())) {
      QTimer::singleShot(0, box, [box] { ModalAnswers::Shown(*box); });
    }
  }

 private:
  bool pathMustExist_;
};

QWidget* OwnerOf(CWnd* parent) {
  CWnd* owner = parent ? parent : AfxGetMainWnd();
  QWidget* widget = owner ? owner->GetSafeHwnd() : nullptr;
  return widget ? widget->window() : nullptr;
}

// The framework's "description|*.a;*.b|...||" as Qt's "description (*.a *.b)" entries.
QStringList NameFiltersOf(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;  // the double bar ends the list
    QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
      pattern = pattern.trimmed();
      // "*.*" means every file, also those without a dot in their name.
      if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
    }
    filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
  }
  return filters;
}

// A label shows its access key only when it has a control to take the focus; Qt's dialog gives
// one to the name's label alone.
void GiveLabelsTheirControls(QFileDialog& dialog) {
  const struct {
    const char* label;
    const char* control;
  } pairs[] = {{"lookInLabel", "lookInCombo"}, {"fileNameLabel", "fileNameEdit"}, {"fileTypeLabel", "fileTypeCombo"}};
  for (const auto& pair : pairs) {
    auto* label = dialog.findChild<QLabel*>(pair.label);
    auto* control = dialog.findChild<QWidget*>(pair.control);
    if (label && control && !label->buddy()) label->setBuddy(control);
  }
}

// Qt gives the file list's columns fixed widths, which cut a long size or a Japanese type name
// ("720…KiB", "Wi…画像"): each column is as wide as its widest text, header included. Once a
// folder is listed the dialog grows, as far as the screen lets it and keeping its centre, until
// the columns fit side by side; beyond that the list scrolls sideways.
void SizeColumnsToTheirTexts(QFileDialog& dialog) {
  auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* files = dialog.findChild<QFileSystemModel*>(QStringLiteral("qt_filesystem_model"));
  if (!list || !files) return;
  QHeaderView* header = list->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  const auto fit = [&dialog, list, header] {
    const int missing = header->length() - list->viewport()->width();
    const QScreen* screen = dialog.screen();
    if (missing <= 0 || !screen) return;
    const QRect available = screen->availableGeometry();
    const QRect frame = dialog.frameGeometry();
    const int frameSides = frame.width() - dialog.width();
    const int width = std::min(dialog.width() + missing, available.width() - frameSides);
    if (width <= dialog.width()) return;
    const int frameWidth = width + frameSides;
    const int left =
        std::clamp(frame.center().x() - frameWidth / 2, available.left(), available.right() + 1 - frameWidth);
    dialog.resize(width, dialog.height());
    dialog.move(left, frame.top());
  };
  // The sizes and types come in after the names.
  QObject::connect(files, &QFileSystemModel::directoryLoaded, &dialog,
                   [&dialog, fit] { QTimer::singleShot(50, &dialog, fit); });
}

QString InitialFolderOf(const char* initial) {
  if (!initial || !*initial) return QDir::currentPath();
  const QFileInfo info(QString::fromUtf8(initial));
  return info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

}  // namespace

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName, DWORD dwFlags,
                         const char* lpszFilter, CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog != FALSE),
      m_defExt(lpszDefExt ? lpszDefExt : ""),
      m_fileName(lpszFileName ? lpszFileName : ""),
      m_filter(lpszFilter ? lpszFilter : ""),
      m_pParentWnd(pParentWnd) {
  m_ofn.Flags = dwFlags;
}

INT_PTR CFileDialog::DoModal() {
  m_pathName.clear();
  const DWORD flags = m_ofn.Flags;
  const PixmapCacheClosed pixmapCacheClosed;
  FileDialogWindow dialog(OwnerOf(m_pParentWnd), (flags & OFN_PATHMUSTEXIST) != 0);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setWindowTitle(QString::fromUtf8(m_bOpenFileDialog ? "開く" : "名前を付けて保存"));
  // The accept mode makes the buttons anew, so their texts come after it.
  dialog.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setLabelText(QFileDialog::LookIn, QString::fromUtf8("ファイルの場所(&I):"));
  dialog.setLabelText(QFileDialog::FileName, QString::fromUtf8("ファイル名(&N):"));
  dialog.setLabelText(QFileDialog::FileType, QString::fromUtf8("ファイルの種類(&T):"));
  dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8(m_bOpenFileDialog ? "開く(&O)" : "保存(&S)"));
  dialog.setLabelText(QFileDialog::Reject, QString::fromUtf8("キャンセル"));
  GiveLabelsTheirControls(dialog);
  dialog.setProxyModel(new FileListTexts(&dialog, m_typeText));
  SizeColumnsToTheirTexts(dialog);
  // A save dialog takes the name of a file that does not exist yet, whatever the flags say.
  dialog.setFileMode(m_bOpenFileDialog && (flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                                      : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, (flags & OFN_OVERWRITEPROMPT) == 0);
  // The combo box shows each description as the program wrote it.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  const QStringList filters = NameFiltersOf(m_filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(QString::fromStdString(m_defExt));
  dialog.setDirectory(InitialFolderOf(m_ofn.lpstrInitialDir));
  if (!m_fileName.empty()) dialog.selectFile(QString::fromStdString(m_fileName));

  QTimer::singleShot(0, &dialog, [&dialog] { ModalAnswers::Shown(dialog); });
  if (dialog.exec() != QDialog::Accepted) return IDCANCEL;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return IDCANCEL;
  m_pathName = chosen.front().toStdString();
  return IDOK;
}
