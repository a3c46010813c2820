/*
 * Moves values between a dialog's controls and variables, in the direction m_bSaveAndValidate
 * gives: true reads the controls, false fills them. Each exchange first prepares its control,
 * which CDataExchange remembers, so Fail can return the focus to the one last prepared.
 */
#include "framework/data_exchange.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "components/runtime/decimal_number.h"
#include "framework/string_format.h"
#include "framework/win_app.h"

namespace {

// At 15 digits 0.1 shows as 0.1; 17 would show 0.10000000000000001.
constexpr int kDoubleDigits = 15;
// Every digit a double needs: the text of one near the end of the range reads back.
constexpr int kAllDoubleDigits = 17;

}  // namespace

CWnd* CDataExchange::PrepareCtrl(int id) {
  CWnd* control = m_pDlgWnd ? m_pDlgWnd->GetDlgItem(id) : nullptr;
  if (!control)
    throw std::logic_error("data exchange names control " + std::to_string(id) + ", which the window lacks");
  lastControl_ = control;
  lastIsEdit_ = false;
  return control;
}

CWnd* CDataExchange::PrepareEditCtrl(int id) {
  CWnd* control = PrepareCtrl(id);
  // Set after PrepareCtrl, which clears it; Fail selects the text only when this is set.
  lastIsEdit_ = true;
  return control;
}

void CDataExchange::Fail() {
  if (lastControl_) {
    lastControl_->SetFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(lastControl_->GetSafeHwnd()); edit && lastIsEdit_) edit->selectAll();
  }
  throw DataExchangeFailure{};
}

void DDX_Text(CDataExchange* dx, int id, std::string& value) {
  CWnd* control = dx->PrepareEditCtrl(id);
  if (dx->m_bSaveAndValidate) {
    value = control->GetWindowText();
  } else {
    control->SetWindowText(value);
  }
}

void DDX_Text(CDataExchange* dx, int id, double& value) {
  CWnd* control = dx->PrepareEditCtrl(id);
  if (!dx->m_bSaveAndValidate) {
    control->SetWindowText(FormatExchangeNumber(value));
    return;
  }
  const std::optional<double> number = ParseDecimalNumber(control->GetWindowText());
  if (!number) {
    ShowMessageBox(dx->m_pDlgWnd->GetSafeHwnd(), "数字を入力してください。", AfxGetAppName(),
                   MB_OK | MB_ICONEXCLAMATION);
    // Fail throws, so the empty number is not dereferenced below and value keeps what it held.
    dx->Fail();
  }
  value = *number;
}

std::optional<double> ParseExchangeNumber(std::string_view text) { return ParseDecimalNumber(text); }

std::string FormatExchangeNumber(double value) {
  // Rounded to 15 digits, a number near the largest would read back as infinity, no number.
  std::string text = FormatString("%.*g", kDoubleDigits, value);
  // The largest double, 1.7976931348623157e+308, rounds up to 1.79769313486232e+308, which is out
  // of range; 17 digits give it back exactly.
  if (!ParseDecimalNumber(text)) text = FormatString("%.*g", kAllDoubleDigits, value);
  return text;
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  CWnd* control = dx->PrepareCtrl(id);
  auto* box = qobject_cast<QCheckBox*>(control->GetSafeHwnd());
  // A control that is no check box is left alone, and value with it.
  if (!box) return;
  if (dx->m_bSaveAndValidate) {
    value = static_cast<int>(box->checkState() == Qt::Checked ? 1 : box->checkState() == Qt::PartiallyChecked ? 2 : 0);
  } else {
    // Only a box filled with 2 lets the user click through to the partial state. Values other than
    // 1 and 2 show as unchecked, so a 7 is read back as 0.
    box->setTristate(value == 2);
    box->setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
  }
}
