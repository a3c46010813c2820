// The system menu the framework offers every window, since X11 and Wayland give a program no
// way into the window manager's own menu, and the standard system commands.
#include <QMenu>
#include <QTimer>
#include <QWindow>

#include "framework/modal_answers.h"
#include "framework/resource_types.h"
#include "framework/wnd.h"

namespace {

// PopUpSystemMenu enables these ids by the state of the window, and RunSystemCommand carries them
// out.
void AppendStandardItems(CMenu& menu) {
  menu.AppendMenu(MF_STRING, SC_RESTORE, "元のサイズに戻す(&R)");
  menu.AppendMenu(MF_STRING, SC_MOVE, "移動(&M)");
  menu.AppendMenu(MF_STRING, SC_SIZE, "サイズ変更(&S)");
  menu.AppendMenu(MF_STRING, SC_MINIMIZE, "最小化(&N)");
  menu.AppendMenu(MF_STRING, SC_MAXIMIZE, "最大化(&X)");
  menu.AppendMenu(MF_SEPARATOR);
  menu.AppendMenu(MF_STRING, SC_CLOSE, "閉じる(&C)\tAlt+F4");
}

}  // namespace

// Built at the first call and then kept, so items a window adds stay in it. Reverting destroys the
// old menu, and pointers returned earlier are no longer valid.
CMenu* CWnd::GetSystemMenu(BOOL revert) {
  if (revert || !m_systemMenu) {
    m_systemMenu = std::make_unique<CMenu>();
    AppendStandardItems(*m_systemMenu);
  }
  return m_systemMenu.get();
}

void CWnd::PopUpSystemMenu(int screenX, int screenY) {
  if (!m_hWnd) return;
  CMenu& items = *GetSystemMenu(FALSE);
  // The window brings its own items up to date, as it would before any menu opens.
  SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(&items), static_cast<LPARAM>(MAKEWPARAM(0, TRUE)));
  // The handler of the message may have destroyed the window.
  if (!m_hWnd) return;
  const bool minimised = m_hWnd->isMinimized();
  const bool maximised = m_hWnd->isMaximized();
  const bool resizable = (m_dwStyle & WS_THICKFRAME) != 0;
  QMenu menu(m_hWnd);
  for (const CMenu::Item& item : items.items()) {
    if (item.flags & MF_SEPARATOR) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromStdString(item.text));
    action->setData(QVariant::fromValue<qulonglong>(item.id));
    if (item.flags & MF_CHECKED) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    // The window's state can only disable an item further, never enable one that is greyed. A
    // maximised window with all the styles offers Restore and Minimise, but not Move, Size or
    // Maximise.
    bool enabled = !(item.flags & MF_GRAYED);
    switch (item.id) {
      case SC_RESTORE: enabled = enabled && (minimised || maximised); break;
      case SC_MOVE: enabled = enabled && !minimised && !maximised; break;
      case SC_SIZE: enabled = enabled && resizable && !minimised && !maximised; break;
      case SC_MINIMIZE: enabled = enabled && (m_dwStyle & WS_MINIMIZEBOX) && !minimised; break;
      case SC_MAXIMIZE: enabled = enabled && (m_dwStyle & WS_MAXIMIZEBOX) && !maximised; break;
      default: break;
    }
    action->setEnabled(enabled);
  }
  // Queued before exec() blocks, so that it runs while the menu is open.
  QTimer::singleShot(0, &menu, [&menu] { ModalAnswers::Shown(menu); });
  const QAction* chosen = menu.exec(QPoint(screenX, screenY));
  // Null when the menu was dismissed. The choice goes out as a message, so the window's own
  // handler can take the ids it added.
  if (chosen) SendMessage(WM_SYSCOMMAND, static_cast<WPARAM>(chosen->data().toULongLong()));
}

void CWnd::RunSystemCommand(UINT id) {
  if (!m_hWnd) return;
  // The low four bits of a system command are not part of its id: 0xF012 counts as 0xF010.
  switch (id & 0xFFF0u) {
    case SC_CLOSE: SendMessage(WM_CLOSE); break;
    case SC_MINIMIZE: m_hWnd->showMinimized(); break;
    case SC_MAXIMIZE: m_hWnd->showMaximized(); break;
    case SC_RESTORE: m_hWnd->showNormal(); break;
    case SC_MOVE:
      // There is no QWindow until the native window exists. The window manager then carries out
      // the move, as it does the resize below.
      if (QWindow* window = m_hWnd->windowHandle()) window->startSystemMove();
      break;
    case SC_SIZE:
      // Dragging the bottom right corner leaves the top left one in place.
      if (QWindow* window = m_hWnd->windowHandle()) window->startSystemResize(Qt::RightEdge | Qt::BottomEdge);
      break;
    default: break;
  }
}
