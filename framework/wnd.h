#pragma once
// Windows: a dialog or one of its controls as the program addresses it, over its Qt widget.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "components/runtime/component_ref.h"
#include "framework/cmd_target.h"
#include "framework/event_sink_map.h"
#include "framework/menu.h"
#include "framework/message_box.h"

class CDataExchange;
class HostedControlSite;

class CWnd : public CCmdTarget {
 public:
  CWnd();
  ~CWnd() override;

  HWND GetSafeHwnd() const { return m_hWnd; }
  int GetDlgCtrlID() const { return m_nID; }
  // The control with this id; null when the window has none.
  CWnd* GetDlgItem(int id) const;
  // The component of a hosted control, not counted; null for any other window.
  IUnknown* GetControlUnknown() const { return m_controlUnknown.get(); }

  // Returns TRUE when the window was disabled before.
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  // A size below zero is taken as zero.
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(const CRect& rect, BOOL repaint = TRUE);
  // In screen coordinates; for a top-level window with its frame.
  void GetWindowRect(CRect* rect) const;
  void GetClientRect(CRect* rect) const;
  void ScreenToClient(CRect* rect) const;
  void ScreenToClient(CPoint* point) const;
  BOOL IsIconic() const;
  HICON SetIcon(HICON icon, BOOL bigIcon);
  HICON GetIcon(BOOL bigIcon) const;
  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;
  void SetFocus();
  void Invalidate(BOOL erase = TRUE);

  // Modal, owned by this window; an empty caption means the application's name.
  int MessageBox(const std::string& text, const std::string& caption = {}, UINT type = MB_OK);

  // The system menu that Alt+Space or a right click on the window's background pops up:
  // Restore, Move, Size, Minimise, Maximise, Close, then whatever the program appends.
  // Choosing an item sends the window WM_SYSCOMMAND with its id.
  CMenu* GetSystemMenu(BOOL revert);

  // Dispatches a message to this window's handlers, inside the error boundary.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // TRUE: controls to members; FALSE: members to controls. Returns FALSE when a control's
  // text could not be taken; the members before it in the exchange order are updated.
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  // Sees every key press for this window and its controls before it is dispatched; returns
  // TRUE when the message was handled and must not be dispatched.
  virtual BOOL PreTranslateMessage(MSG* msg);

  static const MessageMap messageMap;
  const MessageMap* GetMessageMap() const override { return &messageMap; }
  static const EventSinkMap eventSinkMap;
  virtual const EventSinkMap* GetEventSinkMap() const { return &eventSinkMap; }

 protected:
  virtual void DoDataExchange(CDataExchange* dx);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The framework's processing of a message that no handler took.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

  // The framework's default processing, for handlers that call their base class.
  void OnPaint();
  void OnSize(UINT type, int cx, int cy);
  void OnSysCommand(UINT id, LPARAM lParam);
  HCURSOR OnQueryDragIcon();
  // Tears down the hosted controls.
  void OnDestroy();

  HWND m_hWnd = nullptr;
  std::uint32_t m_dwStyle = 0;

 private:
  friend class CDialog;
  friend class DialogWindow;
  friend class HostedControlSite;

  void PopUpSystemMenu(int screenX, int screenY);
  void RunSystemCommand(UINT id);
  void DestroyHostedControls();
  void DispatchControlEvent(int controlId, int dispatchId, std::span<const std::int32_t> params);

  int m_nID = 0;
  std::vector<std::unique_ptr<CWnd>> m_controls;
  ComponentRef<IUnknown> m_controlUnknown;
  std::unique_ptr<HostedControlSite> m_site;
  std::unique_ptr<CMenu> m_systemMenu;
  HICON m_bigIcon = nullptr;
  HICON m_smallIcon = nullptr;
};
