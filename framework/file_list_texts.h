#pragma once

#include <QIdentityProxyModel>

// The file dialog's list as the rest of the program writes it, in Japanese: Qt's file model takes
// its sizes and dates from the system's locale whatever the program's own is, so they read
// "22 Dec 2026" on a station whose system speaks English.
class FileListTexts : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override;
};
