#include "framework/data_exchange.h"

#include <locale.h>
#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "framework/string_format.h"
#include "framework/win_app.h"

namespace {

constexpr std::size_t kMaxNumberLength = 31;
constexpr int kDoubleDigits = 15;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One decimal floating-point number: sign, digits with an optional point, optional exponent.
bool IsDecimalNumber(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponentDigits = 0;
    while (at < text.size() && IsDigit(text[at])) ++at, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return at == text.size();
}

// The number a box holds, or nothing when it holds no finite decimal number. A number longer
// than 31 characters is refused rather than cut short into another value.
std::optional<double> ParseNumber(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.size() > kMaxNumberLength || !IsDecimalNumber(text)) return std::nullopt;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string number(text);
  const double value = strtod_l(number.c_str(), nullptr, cLocale);
  // Overflow gives infinity, which would make every verdict the same whatever the part.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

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
  const std::optional<double> number = ParseNumber(control->GetWindowText());
  if (!number) {
    ShowMessageBox(dx->m_pDlgWnd->GetSafeHwnd(), "数字を入力してください。", AfxGetAppName(),
                   MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
  }
  value = *number;
}

std::optional<double> ParseExchangeNumber(std::string_view text) { return ParseNumber(text); }

std::string FormatExchangeNumber(double value) { return FormatString("%.*g", kDoubleDigits, value); }

void DDX_Check(CDataExchange* dx, int id, int& value) {
  CWnd* control = dx->PrepareCtrl(id);
  auto* box = qobject_cast<QCheckBox*>(control->GetSafeHwnd());
  if (!box) return;
  if (dx->m_bSaveAndValidate) {
    value = static_cast<int>(box->checkState() == Qt::Checked ? 1 : box->checkState() == Qt::PartiallyChecked ? 2 : 0);
  } else {
    box->setTristate(value == 2);
    box->setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
  }
}
