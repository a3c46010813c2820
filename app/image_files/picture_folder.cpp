/*
 * Keeps one folder path in an ini file. Reading and writing each open that file anew through
 * PictureFolderSettingsFile, so nothing is held in memory between calls.
 */
#include "app/image_files/picture_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

constexpr const char* kFolderKey = "image_files/folder";

}  // namespace

std::string PictureFolderSettingsFile() {
  return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/tarnwell/tarnwell.ini")
      .toStdString();
}

std::string PictureFolder() {
  const QSettings settings(QString::fromStdString(PictureFolderSettingsFile()), QSettings::IniFormat);
  const QString folder = settings.value(kFolderKey).toString();
  // isDir also turns down a path that now names a plain file.
  if (settings.status() == QSettings::NoError && !folder.isEmpty() && QFileInfo(folder).isDir()) {
    return folder.toStdString();
  }
  return QDir::currentPath().toStdString();
}

void RememberPictureFolder(const std::string& picturePath) {
  QSettings settings(QString::fromStdString(PictureFolderSettingsFile()), QSettings::IniFormat);
  // A file that does not parse is left alone rather than written over with this one key.
  if (settings.status() != QSettings::NoError) return;
  // Drops the file name and makes a relative path absolute, so x.png loaded from /a/b stores /a/b
  // and still holds when the next run starts elsewhere.
  settings.setValue(kFolderKey, QFileInfo(QString::fromStdString(picturePath)).absolutePath());
  settings.sync();
}
