#pragma once
// The About box: the program's name, version and icon.
#include "framework/dialog.h"

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(CWnd* pParent = nullptr);
  ~CAboutDlg() override;

  static const MessageMap messageMap;
  const MessageMap* GetMessageMap() const override { return &messageMap; }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
};
