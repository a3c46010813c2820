/*
 * Gives a test a ready dialog to drive: seven controls and saved bytes describe the window, and
 * the data exchange ties three text boxes and the check box to members. Messages and control
 * events come in through two static maps, reach small handlers, and go on to std::function hooks
 * or into vectors the test reads afterwards. The registered factory leaves the hosted control's
 * site in a global, through which a test fires events at the dialog. The fixture registers that
 * factory before a test body can create the window.
 */
#pragma once
// A small dialog with the framework's kinds of controls, a hosted test control, and hooks that
// tests fill in; and the fixture of the framework's tests.
#include <gtest/gtest.h>

#include <QWidget>
#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "components/runtime/component_object.h"
#include "framework/control_host.h"
#include "framework/data_exchange.h"
#include "framework/dialog.h"
#include "framework/modal_answers.h"

inline constexpr int kNameBox = 101;
inline constexpr int kFirstNumberBox = 102;
inline constexpr int kSecondNumberBox = 103;
inline constexpr int kCheck = 104;
inline constexpr int kActionButton = 105;
// The same number stands as the bytes 0x6A, 0x00 in kTestInitData, so the two change together.
inline constexpr int kHostedControl = 106;
inline constexpr UINT kAppendedCommand = 0x0010;

inline constexpr ClassId kTestControlClass{0x5E1F0C2A, 0x1B2C, 0x4D3E, {1, 2, 3, 4, 5, 6, 7, 8}};

// A control with nothing but an identity; the test fires its events through the site it got.
class TestControl final : public ComponentObject<> {};

// The site is borrowed and null until a control is created; the state is a copy, so it outlives
// the span it came from.
struct TestControlRecord {
  ControlSite* site = nullptr;
  std::vector<std::uint8_t> state;
};
// Each creation overwrites this one record and the fixture does not clear it, so it may still
// describe an earlier test's control.
inline TestControlRecord testControl;

inline void RegisterTestControl() {
  ControlHost::Register(kTestControlClass, [](QWidget& parent, std::span<const std::uint8_t> state, ControlSite& site) {
    testControl = {&site, {state.begin(), state.end()}};
    auto* object = new TestControl();
    return HostedControl{new QWidget(&parent), ComponentRef<IUnknown>::Adopt(object->NewReference())};
  });
}

inline constexpr std::uint32_t kControlStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
inline constexpr std::array<ControlTemplate, 7> kTestControls = {{
    {kNameBox, ControlKind::Edit, kControlStyle | WS_BORDER, 0, "", {10, 10, 80, 14}},
    {kFirstNumberBox, ControlKind::Edit, kControlStyle | WS_BORDER, 0, "", {10, 30, 80, 14}},
    {kSecondNumberBox, ControlKind::Edit, kControlStyle | WS_BORDER, 0, "", {10, 50, 80, 14}},
    {kCheck, ControlKind::CheckBox, kControlStyle, 0, "チェック", {10, 70, 80, 10}},
    {kActionButton, ControlKind::PushButton, kControlStyle, 0, "Action", {100, 10, 50, 14}},
    {IDOK, ControlKind::DefaultPushButton, kControlStyle, 0, "OK", {100, 30, 50, 14}},
    {kHostedControl, ControlKind::Hosted, kControlStyle, 0, "", {100, 50, 50, 40}, kTestControlClass},
}};

// The hosted control's saved state: 4 bytes the host reads, then the control's own 3 bytes.
inline constexpr std::array<std::uint8_t, 17> kTestInitData = {
    0x6A, 0x00, 0x76, 0x03, 0x07, 0x00, 0x00, 0x00,  // control 106, load from stream, 7 bytes
    0x00, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC,        // the host's field, the control's state
    0x00, 0x00};                                     // end

// The hosted control reaches furthest down, to 50 + 40 = 90, and right, to 100 + 50 = 150, which
// fits the 160 by 100 dialog.
inline constexpr DialogTemplate kTestDialogTemplate{
    900,           "テスト",     WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, "ＭＳ Ｐゴシック", 9, {0, 0, 160, 100},
    kTestControls, kTestInitData};

class TestDialog : public CDialog {
 public:
  explicit TestDialog(const DialogTemplate& dialogTemplate = kTestDialogTemplate) : CDialog(dialogTemplate) {}

  std::string m_strName;
  double m_dFirst = 1.0;
  double m_dSecond = 2.0;
  int m_nCheck = 0;

  int initCalls = 0;
  std::function<void()> onInit;
  std::function<void()> onAction;
  std::function<BOOL(MSG&)> preTranslate;
  std::vector<std::array<int, 2>> events;
  std::vector<UINT> systemCommands;

  // onInit runs after the base's initialisation, so whatever it changes is not overwritten by
  // that.
  BOOL OnInitDialog() override {
    ++initCalls;
    CDialog::OnInitDialog();
    if (onInit) onInit();
    return TRUE;
  }
  // A hook that returns nonzero takes the message, and the base does not see it. An empty hook is
  // skipped, since calling one would throw.
  BOOL PreTranslateMessage(MSG* msg) override {
    if (preTranslate && preTranslate(*msg)) return TRUE;
    return CDialog::PreTranslateMessage(msg);
  }

  static const MessageMapEntry messageEntries[];
  static const MessageMap messageMap;
  const MessageMap* GetMessageMap() const override { return &messageMap; }
  static const EventSinkEntry eventSinkEntries[];
  static const EventSinkMap eventSinkMap;
  const EventSinkMap* GetEventSinkMap() const override { return &eventSinkMap; }

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Text(dx, kNameBox, m_strName);
    DDX_Text(dx, kFirstNumberBox, m_dFirst);
    DDX_Text(dx, kSecondNumberBox, m_dSecond);
    DDX_Check(dx, kCheck, m_nCheck);
  }
  void OnAction() {
    if (onAction) onAction();
  }
  void OnControlEvent(int first, int second) { events.push_back({first, second}); }
  // Every id is recorded, but kAppendedCommand stops here; SC_CLOSE, for example, is recorded and
  // then handled by CDialog.
  void OnSysCommand(UINT id, LPARAM lParam) {
    systemCommands.push_back(id);
    if (id != kAppendedCommand) CDialog::OnSysCommand(id, lParam);
  }
};

inline const MessageMapEntry TestDialog::messageEntries[] = {
    MessageEntry<WM_SYSCOMMAND, &TestDialog::OnSysCommand>(),
    CommandEntry<BN_CLICKED, kActionButton, &TestDialog::OnAction>(),
};
inline const MessageMap TestDialog::messageMap{&CDialog::messageMap, messageEntries};
inline const EventSinkEntry TestDialog::eventSinkEntries[] = {
    SinkEntry<kHostedControl, 1, &TestDialog::OnControlEvent>(),
};
inline const EventSinkMap TestDialog::eventSinkMap{&CDialog::eventSinkMap, eventSinkEntries};

// Every framework test: hosting on, the test control registered, and no modal window left
// unanswered or answer left unused.
class FrameworkTest : public ::testing::Test {
 protected:
  // The reset comes first, so answers or windows left by a failed test are not counted against
  // this one.
  void SetUp() override {
    ModalAnswers::Reset();
    AfxEnableControlContainer();
    RegisterTestControl();
  }
  void TearDown() override {
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
  }
  // Constructed before SetUp and destroyed after TearDown, so its constructor cannot count on the
  // test control being registered.
  TestDialog dialog;
};
