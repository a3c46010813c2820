/*
 * Gives a Qt widget the classic window interface, so that program code works with handles,
 * messages and ids while Qt draws and lays out. A message enters through SendMessage, runs inside
 * the error boundary in WindowProc, and goes to the command handlers, to a message map entry or,
 * failing both, to DefWindowProc. Events of hosted controls take a separate path, through the
 * event sink maps. Calls that need the widget do nothing, or return zero or an empty value, while
 * there is none.
 */
#include "framework/wnd.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>

#include "framework/data_exchange.h"
#include "framework/error_boundary.h"
#include "framework/hosted_control_site.h"
#include "framework/paint_dc.h"
#include "framework/win_app.h"

const MessageMap CWnd::messageMap{&CCmdTarget::messageMap, {}};
// The null base ends the walk in DispatchControlEvent; a derived class's map links back to this
// one.
const EventSinkMap CWnd::eventSinkMap{nullptr, {}};

CWnd::CWnd() = default;

// Defaulted here and not in the header, because destroying m_site needs the complete
// HostedControlSite, which the header only declares.
CWnd::~CWnd() = default;

CWnd* CWnd::GetDlgItem(int id) const {
  for (const auto& control : m_controls) {
    // An id of -1 never matches, so controls carrying it cannot be looked up. With duplicate ids
    // the first control wins, and m_controls keeps ownership.
    if (control->m_nID == id && id != -1) return control.get();
  }
  return nullptr;
}

BOOL CWnd::EnableWindow(BOOL enable) {
  if (!m_hWnd) return FALSE;
  // Read before the change, since the old state is the result. Qt also reports a widget as
  // disabled while its parent is.
  const BOOL wasDisabled = m_hWnd->isEnabled() ? FALSE : TRUE;
  m_hWnd->setEnabled(enable != FALSE);
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const { return m_hWnd && m_hWnd->isEnabled() ? TRUE : FALSE; }

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  if (!m_hWnd) return;
  m_hWnd->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
  if (repaint) m_hWnd->update();
}

void CWnd::MoveWindow(const CRect& rect, BOOL repaint) {
  MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), repaint);
}

void CWnd::GetWindowRect(CRect* rect) const {
  if (!m_hWnd || !rect) return;
  // The far edges are computed as left + width because QRect::right() is one less: a widget at x
  // 10 and 100 wide gives right 110, and Width() gives 100 again.
  const QRect area =
      m_hWnd->isWindow() ? m_hWnd->frameGeometry() : QRect(m_hWnd->mapToGlobal(QPoint(0, 0)), m_hWnd->size());
  *rect = {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
}

void CWnd::GetClientRect(CRect* rect) const {
  if (!m_hWnd || !rect) return;
  *rect = {0, 0, m_hWnd->width(), m_hWnd->height()};
}

void CWnd::ScreenToClient(CRect* rect) const {
  if (!m_hWnd || !rect) return;
  // The screen's origin in client coordinates is the shift for both corners: with the client area
  // at (300, 200) it is (-300, -200), and a left edge of 310 becomes 10.
  const QPoint offset = m_hWnd->mapFromGlobal(QPoint(0, 0));
  *rect = {rect->left + offset.x(), rect->top + offset.y(), rect->right + offset.x(), rect->bottom + offset.y()};
}

void CWnd::ScreenToClient(CPoint* point) const {
  if (!m_hWnd || !point) return;
  const QPoint local = m_hWnd->mapFromGlobal(QPoint(point->x, point->y));
  *point = {local.x(), local.y()};
}

BOOL CWnd::IsIconic() const { return m_hWnd && m_hWnd->isMinimized() ? TRUE : FALSE; }

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  // Goes through the message, so a WM_SETICON handler in a derived class takes part; the previous
  // icon comes back as the result, null if there was none.
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const { return bigIcon ? m_bigIcon : m_smallIcon; }

void CWnd::SetWindowText(const std::string& text) {
  if (!m_hWnd) return;
  const QString value = QString::fromStdString(text);
  // Unchanged texts are left alone, so that a refresh does not disturb a box being edited.
  if (auto* edit = qobject_cast<QLineEdit*>(m_hWnd)) {
    if (edit->text() != value) edit->setText(value);
  } else if (auto* label = qobject_cast<QLabel*>(m_hWnd)) {
    if (label->text() != value) label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(m_hWnd)) {
    button->setText(value);
  } else if (auto* group = qobject_cast<QGroupBox*>(m_hWnd)) {
    group->setTitle(value);
  } else if (m_hWnd->isWindow()) {
    m_hWnd->setWindowTitle(value);
  }
}

std::string CWnd::GetWindowText() const {
  if (!m_hWnd) return {};
  if (auto* edit = qobject_cast<QLineEdit*>(m_hWnd)) return edit->text().toStdString();
  if (auto* label = qobject_cast<QLabel*>(m_hWnd)) return label->text().toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(m_hWnd)) return button->text().toStdString();
  if (auto* group = qobject_cast<QGroupBox*>(m_hWnd)) return group->title().toStdString();
  if (m_hWnd->isWindow()) return m_hWnd->windowTitle().toStdString();
  return {};
}

void CWnd::SetFocus() {
  if (m_hWnd) m_hWnd->setFocus(Qt::OtherFocusReason);
}

void CWnd::Invalidate(BOOL) {
  if (m_hWnd) m_hWnd->update();
}

int CWnd::MessageBox(const std::string& text, const std::string& caption, UINT type) {
  return ShowMessageBox(m_hWnd ? m_hWnd->window() : nullptr, text, caption.empty() ? AfxGetAppName() : caption, type);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Stays 0 when the handler does not run to its end.
  LRESULT result = 0;
  RunInErrorBoundary(m_hWnd ? m_hWnd->window() : nullptr, [&] { result = WindowProc(message, wParam, lParam); });
  return result;
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange exchange(this, saveAndValidate);
  try {
    DoDataExchange(&exchange);
  } catch (const DataExchangeFailure&) {
    return FALSE;
  }
  return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void CWnd::DoDataExchange(CDataExchange*) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_COMMAND is routed by command id and notification code, so it skips the lookup by message
  // number.
  if (message == WM_COMMAND) return OnCommand(wParam, lParam) ? 0 : DefWindowProc(message, wParam, lParam);
  if (const MessageMapEntry* entry = FindMessageEntry(message)) return entry->invoke(*this, wParam, lParam);
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETICON: {
      HICON& slot = wParam == ICON_BIG ? m_bigIcon : m_smallIcon;
      // Copied before the slot is overwritten, because slot refers to the member itself.
      HICON previous = slot;
      slot = reinterpret_cast<HICON>(lParam);
      // Qt keeps one icon per window, drawn at whatever size the desktop wants.
      if (HICON shown = m_bigIcon ? m_bigIcon : m_smallIcon; shown && m_hWnd) m_hWnd->setWindowIcon(*shown);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_ICONERASEBKGND: {
      if (auto* dc = reinterpret_cast<CDC*>(wParam)) {
        CRect client;
        GetClientRect(&client);
        dc->FillBackground(client);
      }
      // Nonzero reports the background as erased, even when no device context came with the
      // message.
      return 1;
    }
    case WM_SYSCOMMAND: RunSystemCommand(static_cast<UINT>(wParam)); return 0;
    case WM_DESTROY: DestroyHostedControls(); return 0;
    default: return 0;
  }
}

// The low 16 bits carry the command id, the next 16 the notification code.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(wParam), HIWORD(wParam)); }

// These defaults call DefWindowProc directly; SendMessage would find the derived handler again and
// recurse without end.
void CWnd::OnPaint() { DefWindowProc(WM_PAINT, 0, 0); }

void CWnd::OnSize(UINT type, int cx, int cy) {
  // Width goes in the low 16 bits and height in the next: 640 by 480 becomes 0x01E00280.
  DefWindowProc(WM_SIZE, type, static_cast<LPARAM>(MAKEWPARAM(static_cast<unsigned>(cx), static_cast<unsigned>(cy))));
}

void CWnd::OnSysCommand(UINT id, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, id, lParam); }

HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(DefWindowProc(WM_QUERYDRAGICON, 0, 0)); }

void CWnd::OnDestroy() { DefWindowProc(WM_DESTROY, 0, 0); }

void CWnd::DestroyHostedControls() {
  for (const auto& control : m_controls) {
    // Ordinary controls are skipped, and no entry is removed from m_controls, so pointers from
    // GetDlgItem stay valid.
    if (!control->m_controlUnknown) continue;
    // The widget goes first, then the component reference, and the site last, so the site outlives
    // both. Clearing m_hWnd turns later calls on the control into no-ops.
    delete control->m_hWnd;
    control->m_hWnd = nullptr;
    control->m_controlUnknown.Release();
    control->m_site.reset();
  }
}

void CWnd::DispatchControlEvent(int controlId, int dispatchId, std::span<const std::int32_t> params) {
  // Searches from the most derived map to the base, so a derived entry hides a base one for the
  // same control and event. The first match ends the search; an event without an entry is dropped.
  for (const EventSinkMap* map = GetEventSinkMap(); map; map = map->base) {
    for (const EventSinkEntry& entry : map->entries) {
      if (entry.controlId == controlId && entry.dispatchId == dispatchId) {
        RunInErrorBoundary(m_hWnd, [&] { entry.invoke(*this, params); });
        return;
      }
    }
  }
}
