#pragma once

#include <QDateTime>
#include <QHash>
#include <QIdentityProxyModel>
#include <functional>
#include <optional>
#include <string>

// The file dialog's list as the rest of the program writes it, in Japanese: Qt's file model takes
// its sizes and dates from the system's locale whatever the program's own is, so they read
// "22 Dec 2026" on a station whose system speaks English.
// A program may also name a file's type itself (a recipe by its product's name): the text for the
// file at a path, or nothing for Qt's own.
using FileTypeText = std::function<std::optional<std::string>(const std::string& path)>;

class FileListTexts : public QIdentityProxyModel {
 public:
  explicit FileListTexts(QObject* parent, FileTypeText typeText = {})
      : QIdentityProxyModel(parent), typeText_(std::move(typeText)) {}
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  // Each file is read once while it stays as it was: the list asks again at every paint.
  struct Known {
    QDateTime modified;
    qint64 size = 0;
    std::optional<QString> text;
  };
  FileTypeText typeText_;
  mutable QHash<QString, Known> known_;
};
