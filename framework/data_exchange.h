#pragma once
// Dialog data exchange: moving values between a window's members and its controls.
//
//   void CMyDlg::DoDataExchange(CDataExchange* pDX) {
//     CDialog::DoDataExchange(pDX);
//     DDX_Text(pDX, IDC_NAME, m_strName);
//     DDX_Text(pDX, IDC_LIMIT, m_dLimit);
//   }
#include <optional>
#include <string>
#include <string_view>

#include "framework/wnd.h"

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

  // TRUE: controls to members; FALSE: members to controls.
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;

  // The control with this id, remembered for Fail.
  CWnd* PrepareCtrl(int id);
  // The same for an edit box, whose whole text Fail also selects.
  CWnd* PrepareEditCtrl(int id);
  // Stops the exchange: focuses the last prepared control and makes UpdateData return FALSE.
  [[noreturn]] void Fail();

 private:
  CWnd* lastControl_ = nullptr;
  bool lastIsEdit_ = false;
};

// Thrown by CDataExchange::Fail; UpdateData catches it.
struct DataExchangeFailure {};

// Text: the member takes the control's whole text, or the control shows the member.
void DDX_Text(CDataExchange* dx, int id, std::string& value);
// A number: shown with "%.*g" at 15 significant digits. Read from the box, blanks and tabs
// around it allowed, it must be one finite decimal number of at most 31 characters; otherwise
// the operator is told "数字を入力してください。" and the exchange stops at this box.
void DDX_Text(CDataExchange* dx, int id, double& value);
// The number DDX_Text would take from this text, without telling the operator anything; and the
// text it shows for a number.
std::optional<double> ParseExchangeNumber(std::string_view text);
std::string FormatExchangeNumber(double value);
// A check box: 0 unchecked, 1 checked, 2 indeterminate.
void DDX_Check(CDataExchange* dx, int id, int& value);
