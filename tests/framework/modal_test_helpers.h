#pragma once
// Answering the framework's modal windows from tests, on their real widgets.
#include <QAbstractButton>
#include <QMessageBox>
#include <QWidget>
#include <functional>
#include <string>

#include "framework/modal_answers.h"
#include "framework/wnd.h"

struct SeenMessageBox {
  bool shown = false;
  std::string caption;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// The next modal window is a message box: record it and press its first button.
inline void AnswerMessageBox(SeenMessageBox& seen) {
  ModalAnswers::Push([&seen](QWidget& window) {
    auto* box = qobject_cast<QMessageBox*>(&window);
    if (!box) {
      window.close();
      return;
    }
    seen = {true, box->windowTitle().toStdString(), box->text().toStdString(), box->icon()};
    box->buttons().front()->click();
  });
}

// Runs the dialog modally with body acting on its window, from inside the modal loop.
template <class Dialog>
INT_PTR RunModal(Dialog& dialog, std::function<void(QWidget& window)> body) {
  ModalAnswers::Push(std::move(body));
  return dialog.DoModal();
}

inline QWidget* ControlWidget(const CWnd& window, int id) {
  CWnd* control = window.GetDlgItem(id);
  return control ? control->GetSafeHwnd() : nullptr;
}

template <class Widget>
Widget* Control(const CWnd& window, int id) {
  return qobject_cast<Widget*>(ControlWidget(window, id));
}
