#include "framework/dialog_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "framework/error_boundary.h"
#include "framework/wnd.h"

namespace {
LPARAM SizeParam(int cx, int cy) {
  return static_cast<LPARAM>(MAKEWPARAM(static_cast<unsigned>(cx), static_cast<unsigned>(cy)));
}
}  // namespace

DialogWindow::DialogWindow(CWnd& owner, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), owner_(&owner) {}

bool DialogWindow::PreTranslate(MSG& msg) {
  BOOL handled = FALSE;
  CWnd* owner = owner_;
  RunInErrorBoundary(this, [&] { handled = owner->PreTranslateMessage(&msg); });
  return handled != FALSE;
}

void DialogWindow::NotifyCreated() {
  // Qt would deliver this size again when the window is first shown; once is what a window gets.
  setAttribute(Qt::WA_PendingResizeEvent, false);
  NotifySize();
}

void DialogWindow::NotifySize() {
  if (!owner_ || size() == notifiedSize_) return;
  notifiedSize_ = size();
  owner_->SendMessage(WM_SIZE, isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED, SizeParam(width(), height()));
}

void DialogWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!minimised_) NotifySize();
}

void DialogWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !owner_) return;
  if (isMinimized() && !minimised_) {
    minimised_ = true;
    notifiedSize_ = QSize(0, 0);
    owner_->SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
  } else if (!isMinimized() && minimised_) {
    minimised_ = false;
    NotifySize();
  }
}

void DialogWindow::paintEvent(QPaintEvent*) {
  if (owner_) owner_->SendMessage(WM_PAINT);
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  // The close box is the system menu's Close: the window decides what it does.
  event->ignore();
  if (owner_) owner_->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
}

bool DialogWindow::HandleSystemKey(const QKeyEvent& event) {
  if (!owner_) return false;
  const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
  if (event.key() == Qt::Key_F4 && modifiers == Qt::AltModifier) {
    owner_->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
  } else if (event.key() == Qt::Key_Space && modifiers == Qt::AltModifier) {
    const QPoint corner = mapToGlobal(QPoint(0, 0));
    owner_->PopUpSystemMenu(corner.x(), corner.y());
  } else if ((event.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) ||
             (event.key() == Qt::Key_Menu && modifiers == Qt::NoModifier)) {
    // The keys that open a context menu on this desktop open an edit box's own menu (copy,
    // paste) there, and the system menu elsewhere, since the window manager keeps Alt+Space for
    // its own; it opens where the focus is, as a context menu does.
    QWidget* focus = focusWidget();
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
      // At the caret, as the keyboard opens it on this desktop.
      const QPoint at = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
      QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, at, edit->mapToGlobal(at));
      QCoreApplication::sendEvent(edit, &menuEvent);
      return true;
    }
    const QPoint at = focus ? focus->mapToGlobal(focus->rect().center()) : mapToGlobal(QPoint(0, 0));
    owner_->PopUpSystemMenu(at.x(), at.y());
  } else if (event.key() == Qt::Key_F1 && modifiers == Qt::NoModifier) {
    owner_->SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, CN_COMMAND));
  } else {
    return false;
  }
  return true;
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  if (HandleSystemKey(*event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
  if (!owner_) return;
  owner_->PopUpSystemMenu(event->globalPos().x(), event->globalPos().y());
}
