#pragma once

#include <QTranslator>

// The few texts of Qt's own that Qt's Japanese translation leaves out: the file list's types,
// which Qt looks up under a name its translation does not have yet ("Folder" in every folder's
// row). Installed after Qt's translation, it answers these and passes everything else on.
class QtTranslationGaps : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override;
};
