// The error boundary: a ComponentError no handler caught is shown to the operator, and the
// window goes on working.
#include <gtest/gtest.h>

#include <QPushButton>

#include "components/runtime/component_error.h"
#include "components/runtime/error_info.h"
#include "tests/framework/modal_test_helpers.h"
#include "tests/framework/test_dialog.h"

namespace {

// Throws ComponentErrors from a test dialog's hooks during a modal run and checks the warning box
// that reports them. The answer that records the box is queued before the error is raised, since
// the box is itself modal. After the box the dialog has to be visible and still usable.
constexpr InterfaceId kSomeInterface{0x0BADF00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

using ErrorBoundaryTest = FrameworkTest;

TEST_F(ErrorBoundaryTest, HandlerErrorsAreShownWithStatusAndDescriptionAndTheWindowGoesOn) {
  const struct {
    HRESULT status;
    const char* description;
    const char* text;
  } cases[] = {
      {E_FAIL, "the part fell off", "0x80004005\nthe part fell off"},
      {E_POINTER, nullptr, "0x80004003"},
  };
  std::size_t next = 0;
  dialog.onAction = [&] {
    // Each click takes the next case, in step with the loop in the body, so there must be no more
    // clicks than cases.
    const auto& c = cases[next++];
    throw ComponentError(c.status,
                         c.description ? CreateErrorInfo(kSomeInterface, c.description) : ComponentRef<IErrorInfo>());
  };
  const INT_PTR result = RunModal(dialog, [&](QWidget& window) {
    for (const auto& c : cases) {
      SeenMessageBox box;
      AnswerMessageBox(box);
      Control<QPushButton>(dialog, kActionButton)->click();
      EXPECT_EQ(box.caption, "エラー");
      EXPECT_EQ(box.text, c.text);
      EXPECT_EQ(box.icon, QMessageBox::Warning);
      EXPECT_TRUE(window.isVisible());
    }
    Control<QPushButton>(dialog, IDOK)->click();
  });
  EXPECT_EQ(result, IDOK);
}

TEST_F(ErrorBoundaryTest, AnErrorInTheInitialisationIsShownAndTheWindowStillOpens) {
  dialog.onInit = [] { throw ComponentError(E_POINTER); };
  SeenMessageBox box;
  // Queued ahead of RunModal's body, because the error box comes up during initialisation, before
  // the window opens.
  AnswerMessageBox(box);
  bool opened = false;
  RunModal(dialog, [&](QWidget& window) {
    opened = window.isVisible();
    window.close();
  });
  EXPECT_EQ(box.caption, "エラー");
  EXPECT_EQ(box.text, "0x80004003");
  EXPECT_TRUE(opened);
}

}  // namespace
