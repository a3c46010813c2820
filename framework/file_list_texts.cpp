/*
 * Replaces the displayed size, type and date texts of Qt's file model, using the program's default
 * locale and the optional callback; other columns and roles pass through to the base proxy.
 */
#include "framework/file_list_texts.h"

#include <QFileSystemModel>
#include <QLocale>

namespace {

// The columns of Qt's file model.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

}  // namespace

QVariant FileListTexts::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  if (role != Qt::DisplayRole || !files || !index.isValid()) return QIdentityProxyModel::data(index, role);
  // The file model's own queries below accept only its own index, not the proxy's.
  const QModelIndex source = mapToSource(index);
  switch (index.column()) {
    case kSizeColumn:
      if (!files->isDir(source)) return QLocale().formattedDataSize(files->size(source));
      break;
    case kTypeColumn:
      if (typeText_ && !files->isDir(source)) {
        const QString path = files->filePath(source);
        const QDateTime modified = files->lastModified(source);
        const qint64 size = files->size(source);
        auto known = known_.find(path);
        if (known == known_.end() || known->modified != modified || known->size != size) {
          const std::optional<std::string> text = typeText_(path.toStdString());
          // An absent text is stored too, so the callback is not asked again until the file's time
          // or size changes; insert overwrites a stale entry.
          known =
              known_.insert(path, {modified, size, text ? std::optional(QString::fromStdString(*text)) : std::nullopt});
        }
        // Without a text, the base call below supplies Qt's own type.
        if (known->text) return *known->text;
      }
      break;
    case kDateColumn: return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    default: break;
  }
  return QIdentityProxyModel::data(index, role);
}
