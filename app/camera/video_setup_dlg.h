#pragma once
// The video settings dialog: which settings file the capture component opens, or whether to work
// from image files only. The caller reads the two members after the dialog has closed, however
// it was closed.
#include <string>

#include "framework/dialog.h"

class CVideoSetupDlg : public CDialog {
 public:
  explicit CVideoSetupDlg(CWnd* pParent = nullptr);
  ~CVideoSetupDlg() override;

  std::string m_strSettingsFile;
  BOOL m_bNoCamera;

  static const MessageMapEntry messageEntries[];
  static const MessageMap messageMap;
  const MessageMap* GetMessageMap() const override { return &messageMap; }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;

  // Lets the operator pick a settings file; the controls then show the members again.
  void OnBrowse();
  // The path controls are usable only while the camera is wanted.
  void OnNoCamera();
};
