/*
 * Copies the start-up options into the dialog's fields, a missing settings file as an empty path.
 */
#include "app/startup_answers.h"

bool StartupAnswers::AnswerSettingsDialog(CVideoSetupDlg& dialog) const {
  if (!options_.AnswersSettingsDialog()) return false;
  dialog.m_strSettingsFile = options_.settingsFile.value_or("");
  dialog.m_bNoCamera = options_.noCamera ? TRUE : FALSE;
  return true;
}
