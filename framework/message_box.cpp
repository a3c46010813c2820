/*
 * Builds a Qt message box from the bits of type, runs it modally and turns the clicked button back
 * into an id. The low four bits choose the buttons and the next four the icon, so 0x34 is MB_YESNO
 * with MB_ICONWARNING. The choices and their Qt buttons stand in two vectors of the same order,
 * and the shared index leads from one to the other.
 */
#include "framework/message_box.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <vector>

#include "framework/modal_answers.h"
#include "framework/pixmap_cache_closed.h"

namespace {

struct ButtonChoice {
  int id;
  const char* text;
  QMessageBox::ButtonRole role;
};

// The order matters: the first button is the default, and ShowMessageBox looks for Cancel only in
// the last place.
std::vector<ButtonChoice> ButtonsOf(UINT type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL: return {{IDOK, "OK", QMessageBox::AcceptRole}, {IDCANCEL, "キャンセル", QMessageBox::RejectRole}};
    case MB_YESNOCANCEL:
      return {{IDYES, "はい(&Y)", QMessageBox::YesRole},
              {IDNO, "いいえ(&N)", QMessageBox::NoRole},
              {IDCANCEL, "キャンセル", QMessageBox::RejectRole}};
    case MB_YESNO: return {{IDYES, "はい(&Y)", QMessageBox::YesRole}, {IDNO, "いいえ(&N)", QMessageBox::NoRole}};
    default: return {{IDOK, "OK", QMessageBox::AcceptRole}};
  }
}

QMessageBox::Icon IconOf(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  // Declared before the box so that the cache opens again only after the box is destroyed.
  const PixmapCacheClosed pixmapCacheClosed;
  // A window still being initialised is not on screen yet; its box then stands in the screen's centre.
  QMessageBox box(owner && owner->isVisible() ? owner : nullptr);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  box.setIcon(IconOf(type));
  const std::vector<ButtonChoice> choices = ButtonsOf(type);
  std::vector<QPushButton*> buttons;
  for (const ButtonChoice& choice : choices)
    buttons.push_back(box.addButton(QString::fromUtf8(choice.text), choice.role));
  box.setDefaultButton(buttons.front());
  // A Yes/No box has no Cancel, so Escape answers IDYES there.
  box.setEscapeButton(choices.back().id == IDCANCEL ? buttons.back() : buttons.front());

  // exec() blocks, so the call is queued first and runs inside the box's own event loop.
  QTimer::singleShot(0, &box, [&box] { ModalAnswers::Shown(box); });
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return choices[i].id;
  }
  return choices.front().id;
}
