/*
 * Turns one control entry of a dialog template into a live Qt widget. CreateStandardControl
 * switches on the entry's kind and either builds the widget itself or hands over to a helper that
 * translates style bits into Qt properties. Each widget is created as a child of the given parent,
 * which therefore owns and deletes it.
 */
#include "framework/dialog_controls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "framework/application.h"

namespace {

QString TextOf(const ControlTemplate& control) {
  return QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
}

// Centring wins when both bits are set. The masks are parameters because edit and static controls
// bring their own style constants, while WS_EX_RIGHT counts for either.
Qt::Alignment HorizontalAlignment(const ControlTemplate& control, std::uint32_t centre, std::uint32_t right) {
  if (control.style & centre) return Qt::AlignHCenter;
  if ((control.style & right) || (control.exStyle & WS_EX_RIGHT)) return Qt::AlignRight;
  return Qt::AlignLeft;
}

QWidget* CreateEdit(const ControlTemplate& control, QWidget& parent) {
  auto* edit = new QLineEdit(TextOf(control), &parent);
  edit->setReadOnly(control.style & ES_READONLY);
  edit->setFrame(control.style & WS_BORDER);
  edit->setAlignment(HorizontalAlignment(control, ES_CENTER, ES_RIGHT) | Qt::AlignVCenter);
  return edit;
}

QWidget* CreateIconStatic(const ControlTemplate& control, QWidget& parent) {
  auto* label = new QLabel(&parent);
  // The control takes the icon's size, whatever size the template gives it.
  const int size = GetSystemMetrics(SM_CXICON);
  label->setFixedSize(size, size);
  AfxApplication* application = AfxApplication::Instance();
  // With no application object or no icon, the label stays blank but keeps its fixed size.
  if (const QIcon* icon = application ? application->LoadIcon(control.iconId) : nullptr) {
    label->setPixmap(icon->pixmap(size, size));
  }
  return label;
}

QWidget* CreateStatic(const ControlTemplate& control, QWidget& parent) {
  if ((control.style & SS_TYPEMASK) == SS_ICON) return CreateIconStatic(control, parent);
  auto* label = new QLabel(TextOf(control), &parent);
  // Keeps Qt from rendering a text that looks like markup as rich text.
  label->setTextFormat(Qt::PlainText);
  const bool centreImage = control.style & SS_CENTERIMAGE;
  label->setAlignment(HorizontalAlignment(control, SS_CENTER, SS_RIGHT) |
                      (centreImage ? Qt::AlignVCenter : Qt::AlignTop));
  // Static texts wrap inside their rectangle unless they centre a single line.
  label->setWordWrap(!centreImage);
  return label;
}

}  // namespace

QWidget* CreateStandardControl(const ControlTemplate& control, QWidget& parent) {
  switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
      auto* button = new QPushButton(TextOf(control), &parent);
      // Auto-default is off so that a focused button does not take over the default role, which
      // the template gives to its DefaultPushButton.
      button->setAutoDefault(false);
      button->setDefault(control.kind == ControlKind::DefaultPushButton);
      return button;
    }
    case ControlKind::Edit: return CreateEdit(control, parent);
    case ControlKind::Static: return CreateStatic(control, parent);
    case ControlKind::GroupBox: {
      auto* group = new QGroupBox(TextOf(control), &parent);
      group->setFocusPolicy(Qt::NoFocus);
      return group;
    }
    case ControlKind::CheckBox: return new QCheckBox(TextOf(control), &parent);
    // A hosted control yields null, so the caller must not use the result unchecked for this kind.
    case ControlKind::Hosted: return nullptr;
  }
  return nullptr;
}
