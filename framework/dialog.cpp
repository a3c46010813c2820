/*
 * Runs modal dialogs built from templates. DoModal has CreateFromTemplate make the window and its
 * controls, calls OnInitDialog, then runs a nested event loop until EndDialog stores a result and
 * stops it; the window is destroyed before that result is returned. Button clicks, Enter, Escape
 * and closing the window all become WM_COMMAND messages, so the command handlers decide whether
 * the dialog ends.
 */
#include "framework/dialog.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "framework/dialog_controls.h"
#include "framework/dialog_font.h"
#include "framework/dialog_window.h"
#include "framework/error_boundary.h"
#include "framework/hosted_control_site.h"
#include "framework/modal_answers.h"
#include "framework/program_resources.h"
#include "framework/win_app.h"
#include "framework/window_placement.h"

const MessageMapEntry CDialog::messageEntries[] = {
    CommandEntry<BN_CLICKED, IDOK, &CDialog::OnOK>(),
    CommandEntry<BN_CLICKED, IDCANCEL, &CDialog::OnCancel>(),
};
const MessageMap CDialog::messageMap{&CWnd::messageMap, messageEntries};

namespace {

// The template's units on the screen the window opens on; when the template does not fit its
// available area there, at the largest scale that does, the font with them, so that every
// control is on the screen.
DialogUnits FittingUnits(const DialogTemplate& dialogTemplate, QFont& font, const QWidget* parent) {
  const DialogUnits units(font);
  const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  if (!screen) return units;
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height: 200 units across at a base width of 8 make 400 pixels. The size stays unrounded for
  // the scale.
  const QSizeF exact(dialogTemplate.rect.cx * units.BaseWidth() / 4.0,
                     dialogTemplate.rect.cy * units.BaseHeight() / 8.0);
  const double scale = FittingScale(exact, screen->availableGeometry(), screen->devicePixelRatio());
  if (scale >= 1.0) return units;
  // This changes the caller's font, so the text shrinks along with the units.
  font.setPointSizeF(font.pointSizeF() * scale);
  return units.Scaled(scale);
}

}  // namespace

CDialog::CDialog(UINT templateId, CWnd* parent) : m_pParentWnd(parent), templateId_(templateId) {}

CDialog::CDialog(const DialogTemplate& dialogTemplate, CWnd* parent)
    : m_pParentWnd(parent), template_(&dialogTemplate) {}

// The derived class is already gone here, so its overrides no longer run for a window destroyed at
// this point; DoModal destroys its window itself before returning.
CDialog::~CDialog() { DestroyWindow(); }

INT_PTR CDialog::DoModal() {
  // Reset for each run, so the same object can be shown again.
  ended_ = false;
  result_ = -1;
  const DialogTemplate* dialogTemplate = template_ ? template_ : ProgramDialogTemplate(static_cast<int>(templateId_));
  if (!dialogTemplate || !CreateFromTemplate(*dialogTemplate)) {
    // A build that failed at a hosted control leaves a window and some controls behind; they are
    // taken down here.
    DestroyWindow();
    return -1;
  }
  BOOL focusFirst = TRUE;
  RunInErrorBoundary(m_hWnd, [&] { focusFirst = OnInitDialog(); });
  // OnInitDialog may already have called EndDialog; the window is then never shown and no loop
  // starts, but the result still counts.
  if (!ended_) {
    // An OnInitDialog that returns FALSE keeps the focus where it put it.
    if (focusFirst) FocusFirstTabStop();
    CentreOnFirstShow();
    m_hWnd->show();
    m_hWnd->activateWindow();
    QEventLoop loop;
    loop_ = &loop;
    // The zero timer fires only once the loop below is running, and not at all if the window is
    // deleted first.
    QTimer::singleShot(0, m_hWnd, [window = m_hWnd] { ModalAnswers::Shown(*window); });
    loop.exec(QEventLoop::DialogExec);
    // The loop is a local variable, so EndDialog must not find its address after this.
    loop_ = nullptr;
  }
  DestroyWindow();
  return result_;
}

void CDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  // Only hidden, not deleted: the click that led here may still be running inside one of the
  // window's buttons. DoModal deletes the window after the loop returns.
  if (m_hWnd) m_hWnd->hide();
  if (loop_) loop_->exit();
}

BOOL CDialog::OnInitDialog() {
  // Members set after this call need another UpdateData(FALSE) to show in their controls.
  UpdateData(FALSE);
  return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  // With Alt held the key arrives as WM_SYSKEYDOWN, so Alt+Enter does not press a button.
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    return TRUE;
  }
  if (msg->wParam != VK_RETURN) return FALSE;
  int id = defaultButtonId_;
  // Enter presses the focused push button rather than the default one: with the focus on Cancel it
  // sends IDCANCEL. A check box is no QPushButton, so Enter there still means the default.
  for (const auto& control : m_controls) {
    if (control->m_hWnd == msg->hwnd && qobject_cast<QPushButton*>(msg->hwnd)) id = control->m_nID;
  }
  const CWnd* button = GetDlgItem(id);
  // A disabled button swallows Enter, but an id without a control is still sent, so a dialog with
  // no OK button can handle IDOK.
  if (!button || button->IsWindowEnabled()) SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED));
  return TRUE;
}

BOOL CDialog::OnCmdMsg(UINT id, UINT code) {
  if (CWnd::OnCmdMsg(id, code)) return TRUE;
  // Commands no window handles go on to the application, as F1's ID_HELP does.
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(id, code);
}

void CDialog::OnOK() {
  // When validation stops the exchange the dialog stays open for a correction; values exchanged
  // before that point are already stored.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Closing a dialog is cancelling it.
  if (message == WM_CLOSE) return SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
  return CWnd::DefWindowProc(message, wParam, lParam);
}

bool CDialog::CreateFromTemplate(const DialogTemplate& dialogTemplate) {
  QWidget* parent = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
  // A dialog made without a parent is owned by the application's main window once that is on
  // screen, so that it stands over it.
  if (!parent) {
    CWnd* main = AfxGetMainWnd();
    if (main && main != this && main->GetSafeHwnd() && main->GetSafeHwnd()->isVisible()) parent = main->GetSafeHwnd();
  }
  Qt::WindowFlags flags = ((dialogTemplate.exStyle & WS_EX_APPWINDOW) || !parent) ? Qt::Window : Qt::Dialog;
  // Turns off Qt's default title bar hints, so that the template's styles alone choose the
  // buttons.
  flags |= Qt::CustomizeWindowHint;
  if (dialogTemplate.style & WS_CAPTION) flags |= Qt::WindowTitleHint;
  if (dialogTemplate.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (dialogTemplate.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  if (dialogTemplate.style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;

  auto* window = new DialogWindow(*this, parent, flags);
  // Set before the controls are made, so that DestroyWindow can find the window if one of them
  // fails.
  m_hWnd = window;
  m_dwStyle = dialogTemplate.style;
  // A window that nothing stands under is not modal to anything: the window manager would mark
  // it so all the same.
  window->setWindowModality(parent ? Qt::ApplicationModal : Qt::NonModal);
  window->setWindowTitle(
      QString::fromUtf8(dialogTemplate.caption.data(), static_cast<qsizetype>(dialogTemplate.caption.size())));
  QFont font = ChooseDialogFont(dialogTemplate.fontName, dialogTemplate.fontPointSize);
  // Must come before setFont, since it may shrink the font.
  const DialogUnits units = FittingUnits(dialogTemplate, font, parent);
  window->setFont(font);
  const QSize client(units.ToPixelsX(dialogTemplate.rect.cx), units.ToPixelsY(dialogTemplate.rect.cy));
  window->resize(client);
  if (!(dialogTemplate.style & WS_THICKFRAME)) window->setFixedSize(client);

  defaultButtonId_ = IDOK;
  tabStops_.clear();
  for (const ControlTemplate& control : dialogTemplate.controls) {
    auto wrapper = std::make_unique<CWnd>();
    wrapper->m_nID = control.id;
    wrapper->m_dwStyle = control.style;
    QWidget* widget = nullptr;
    if (control.kind == ControlKind::Hosted) {
      wrapper->m_site = std::make_unique<HostedControlSite>(*this, control.id);
      HostedControl hosted =
          ControlHost::Create(control.classId, control.id, dialogTemplate.initData, *window, *wrapper->m_site);
      if (!hosted.widget) return false;
      widget = hosted.widget;
      wrapper->m_controlUnknown = std::move(hosted.unknown);
    } else {
      widget = CreateStandardControl(control, *window);
    }
    widget->setGeometry(units.ToPixels(control.rect));
    widget->setEnabled(!(control.style & WS_DISABLED));
    if (!(control.style & WS_VISIBLE)) widget->hide();
    // Without WS_TABSTOP the control drops out of the Tab order but can still be focused by a
    // click.
    if (!(control.style & WS_TABSTOP) && (widget->focusPolicy() & Qt::TabFocus)) widget->setFocusPolicy(Qt::ClickFocus);
    if (control.style & WS_TABSTOP) tabStops_.push_back(widget);
    // Earlier controls lie above later ones, so a group box never covers what it groups.
    widget->lower();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      const unsigned id = static_cast<unsigned>(control.id);
      QObject::connect(button, &QAbstractButton::clicked, window, [this, id, button] {
        SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
      });
    }
    // If several controls are marked as default, the last one counts; with none it stays IDOK.
    if (control.kind == ControlKind::DefaultPushButton) defaultButtonId_ = control.id;
    wrapper->m_hWnd = widget;
    m_controls.push_back(std::move(wrapper));
  }
  window->NotifyCreated();
  return true;
}

void CDialog::FocusFirstTabStop() {
  for (QWidget* widget : tabStops_) {
    // The window is not shown yet, so isVisible would be false for every control; isHidden tells
    // only whether this one was hidden explicitly.
    if (widget->isEnabled() && !widget->isHidden() && (widget->focusPolicy() & Qt::TabFocus)) {
      widget->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

void CDialog::CentreOnFirstShow() {
  QWidget* parent = m_hWnd->parentWidget();
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  // Centred over the parent's whole window, frame included, when that is visible, otherwise on the
  // screen.
  const QRect area = parent && parent->isVisible() ? parent->window()->frameGeometry() : available;
  CentreByFrame(*m_hWnd, area, available);
}

// Both DoModal and the destructor call this; the second call finds no window and returns.
// WM_DESTROY goes first, while its handler can still reach the controls, and m_hWnd is cleared
// before the deletion, so nothing run by it finds a half-destroyed window here.
void CDialog::DestroyWindow() {
  if (!m_hWnd) return;
  SendMessage(WM_DESTROY);
  DestroyHostedControls();
  auto* window = static_cast<DialogWindow*>(m_hWnd);
  window->Detach();
  tabStops_.clear();
  m_controls.clear();
  m_hWnd = nullptr;
  delete window;
}
