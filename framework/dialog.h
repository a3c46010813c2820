#pragma once
// Dialogs built from templates and run modally.
//
//   class CMyDlg : public CDialog {
//    public:
//     explicit CMyDlg(CWnd* parent = nullptr) : CDialog(IDD_MY, parent) {}
//     BOOL OnInitDialog() override;           // after the controls exist, before the first show
//     static const MessageMapEntry messageEntries[];   // see message_map.h
//     static const MessageMap messageMap;
//     const MessageMap* GetMessageMap() const override { return &messageMap; }
//    protected:
//     void DoDataExchange(CDataExchange* pDX) override;   // see data_exchange.h
//   };
#include "framework/resource_types.h"
#include "framework/wnd.h"

class QEventLoop;

class CDialog : public CWnd {
 public:
  // The template is looked up among the program's resources when the dialog runs.
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  // A template the caller keeps alive while the dialog runs.
  explicit CDialog(const DialogTemplate& dialogTemplate, CWnd* parent = nullptr);
  ~CDialog() override;

  // Creates the window and its controls, hosted controls included, runs OnInitDialog, shows
  // the window centred on first show and runs a nested event loop until EndDialog. Returns
  // EndDialog's result, or -1 without any message when the template is missing or a hosted
  // control cannot be created (OnInitDialog does not run then).
  virtual INT_PTR DoModal();
  // Ends the modal run with this result once the current handler returns.
  void EndDialog(int result);

  // The base writes the members into the controls (UpdateData(FALSE)) and returns TRUE, which
  // puts the focus on the first control that takes it.
  virtual BOOL OnInitDialog();

  // Enter presses the focused push button or the default button (IDOK when there is none);
  // Escape cancels.
  BOOL PreTranslateMessage(MSG* msg) override;

  static const MessageMapEntry messageEntries[];
  static const MessageMap messageMap;
  const MessageMap* GetMessageMap() const override { return &messageMap; }

  BOOL OnCmdMsg(UINT id, UINT code) override;

 protected:
  // OK takes the controls into the members and ends with IDOK; Cancel ends with IDCANCEL.
  virtual void OnOK();
  virtual void OnCancel();

  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  CWnd* m_pParentWnd = nullptr;

 private:
  bool CreateFromTemplate(const DialogTemplate& dialogTemplate);
  void FocusFirstTabStop();
  void CentreOnFirstShow();
  void DestroyWindow();

  UINT templateId_ = 0;
  const DialogTemplate* template_ = nullptr;
  int defaultButtonId_ = IDOK;
  std::vector<QWidget*> tabStops_;
  QEventLoop* loop_ = nullptr;
  bool ended_ = false;
  int result_ = -1;
};
