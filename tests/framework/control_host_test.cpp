// The control host: hosted controls from their class ids with their saved state, their events
// through the event-sink map, and a window that cannot have its control.
#include <gtest/gtest.h>

#include <array>

#include "tests/framework/modal_test_helpers.h"
#include "tests/framework/test_dialog.h"

namespace {

using ControlHostTest = FrameworkTest;

TEST_F(ControlHostTest, CreatesTheControlWithItsSavedStateAndRoutesItsEvents) {
  RunModal(dialog, [&](QWidget& window) {
    ASSERT_NE(dialog.GetDlgItem(kHostedControl), nullptr);
    EXPECT_NE(dialog.GetDlgItem(kHostedControl)->GetControlUnknown(), nullptr);
    EXPECT_EQ(dialog.GetDlgItem(kNameBox)->GetControlUnknown(), nullptr);
    // The host reads its own 4 bytes; the control gets the rest of its block.
    EXPECT_EQ(testControl.state, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));

    const std::array<std::int32_t, 2> two = {7, -8};
    const std::array<std::int32_t, 3> three = {1, 2, 3};
    testControl.site->FireEvent(1, two);
    testControl.site->FireEvent(1, three);  // not the handler's parameters: ignored
    testControl.site->FireEvent(2, two);    // no entry: ignored
    EXPECT_EQ(dialog.events, (std::vector<std::array<int, 2>>{{7, -8}}));
    window.close();
  });
}

TEST_F(ControlHostTest, AWindowWhoseControlCannotBeCreatedEndsWithMinusOneBeforeItsInitialisation) {
  const std::array<std::uint8_t, 6> truncated = {0x6A, 0x00, 0x76, 0x03, 0x40, 0x00};
  DialogTemplate malformed = kTestDialogTemplate;
  malformed.initData = truncated;
  const struct {
    const char* why;
    const DialogTemplate* dialogTemplate;
    bool registered;
  } cases[] = {
      {"class not registered", &kTestDialogTemplate, false},
      {"saved state malformed", &malformed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    if (!c.registered) ControlHost::Unregister(kTestControlClass);
    TestDialog run(*c.dialogTemplate);
    ModalAnswers::Push([](QWidget& window) { window.close(); });
    EXPECT_EQ(run.DoModal(), -1);
    EXPECT_EQ(run.initCalls, 0);
    // Silently: no window and no message was shown.
    EXPECT_EQ(ModalAnswers::Pending(), 1u);
    ModalAnswers::Reset();
    RegisterTestControl();
  }
}

TEST_F(ControlHostTest, ATemplateNotAmongTheResourcesEndsWithMinusOne) {
  CDialog missing(9999);
  EXPECT_EQ(missing.DoModal(), -1);
}

}  // namespace
