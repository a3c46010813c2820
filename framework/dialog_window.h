#pragma once
// The top-level Qt widget of a framework window: turns Qt's events into the window's messages.
#include <QSize>
#include <QWidget>

#include "framework/window_types.h"

class CWnd;

class DialogWindow final : public QWidget {
 public:
  DialogWindow(CWnd& owner, QWidget* parent, Qt::WindowFlags flags);

  // Null once the window object has let go of its widget.
  CWnd* owner() const { return owner_; }
  void Detach() { owner_ = nullptr; }

  // The message loop's pre-translation of a key press; true when the window handled it.
  bool PreTranslate(MSG& msg);
  // The keys the system handles for a window whatever control has the focus: Alt+F4 closes it,
  // Alt+Space opens its system menu, Shift+F10 and the Menu key an edit box's own menu or else
  // the system menu, F1 asks for help. True when the key was one of them.
  bool HandleSystemKey(const QKeyEvent& event);
  // The size notification the window gets while it is being created.
  void NotifyCreated();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void NotifySize();

  CWnd* owner_;
  QSize notifiedSize_{-1, -1};
  bool minimised_ = false;
};
