/*
 * Answers four file type names by exact match of context and source text; the null string returned
 * for everything else makes Qt ask the next translator.
 */
#include "framework/qt_translation_gaps.h"

#include <cstring>

QString QtTranslationGaps::translate(const char* context, const char* sourceText, const char*, int) const {
  static constexpr struct {
    const char* source;
    const char* japanese;
  } kFileTypes[] = {{"Folder", "フォルダー"}, {"Drive", "ドライブ"}, {"File", "ファイル"}, {"%1 File", "%1 ファイル"}};
  if (!context || !sourceText || std::strcmp(context, "QAbstractFileIconProvider") != 0) return {};
  for (const auto& type : kFileTypes) {
    if (std::strcmp(sourceText, type.source) == 0) return QString::fromUtf8(type.japanese);
  }
  return {};
}
