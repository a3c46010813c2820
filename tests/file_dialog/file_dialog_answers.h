#pragma once
// Answering the framework's file dialogs on Qt's real file dialog widgets, as the operator does.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>

#include "framework/modal_answers.h"

inline QLineEdit* NameBox(QFileDialog& dialog) { return dialog.findChild<QLineEdit*>("fileNameEdit"); }

inline QPushButton* DialogButton(QFileDialog& dialog, QDialogButtonBox::StandardButton which) {
  return dialog.findChild<QDialogButtonBox*>("buttonBox")->button(which);
}

inline QPushButton* AcceptButton(QFileDialog& dialog) {
  return DialogButton(dialog,
                      dialog.acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open : QDialogButtonBox::Save);
}

// Keys for ASCII, the input method's commit for the rest, as a Japanese keyboard types them.
inline void TypeText(QWidget& box, const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(&box, c.toLatin1());
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(c);
      QCoreApplication::sendEvent(&box, &commit);
    }
  }
}

// Types the name into the dialog's name box and presses Enter.
inline void TypeName(QFileDialog& dialog, const std::string& name) {
  // The dialog follows the typed name in its file list only while the box has the focus.
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  QLineEdit* box = NameBox(dialog);
  box->setFocus();
  box->clear();
  TypeText(*box, QString::fromStdString(name));
  QTest::keyClick(box, Qt::Key_Return);
}

// The next modal window is a file dialog: body acts on it.
inline void AnswerFileDialog(std::function<void(QFileDialog&)> body) {
  ModalAnswers::Push([body = std::move(body)](QWidget& window) {
    auto* dialog = qobject_cast<QFileDialog*>(&window);
    if (!dialog) {
      ADD_FAILURE() << "not a file dialog";
      window.close();
      return;
    }
    body(*dialog);
  });
}

inline void AnswerByTyping(const std::string& name) {
  AnswerFileDialog([name](QFileDialog& dialog) { TypeName(dialog, name); });
}
