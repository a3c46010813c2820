// The About item of the inspection window's system menu, and the system commands around it, on
// the real window offscreen.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/about_dlg.h"
#include "app/inspection_app.h"
#include "app/inspection_dlg.h"
#include "framework/dialog_window.h"
#include "res/resource_ids.h"
#include "tests/app/program_components.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/framework/modal_test_helpers.h"

namespace {

const std::string kAboutItem = "Tarnwell のﾊﾞｰｼﾞｮﾝ情報(&A)...";

QWidget* FocusOf(QWidget& window) { return window.focusWidget() ? window.focusWidget() : &window; }

// What the operator sees of the window, and the members the controls are exchanged with.
struct WindowState {
  std::vector<std::string> texts;
  double refDensity = 0;
  double tolerance = 0;
  bool grabEnabled = false;
  QRect geometry;
  Qt::WindowStates windowState;
  bool operator==(const WindowState&) const = default;
};

class AboutItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAnswers::Reset();
    InstallProgramComponents();
    app.m_pMainWnd = &dlg;  // as InitInstance makes it
  }
  void TearDown() override {
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
  }

  // Runs the window, started without a camera, with body acting on it, then closes it.
  void Run(const std::function<void(QWidget& window)>& body) {
    AnswerVideoSetupFilesOnly();
    const INT_PTR result = RunModal(dlg, [&](QWidget& window) {
      body(window);
      window.close();
    });
    EXPECT_EQ(result, IDCANCEL);
  }

  WindowState State(QWidget& window) const {
    WindowState state;
    for (int id :
         {IDC_CENTER_X, IDC_CENTER_Y, IDC_RADIUS, IDC_MEAN, IDC_TIME, IDC_REF_DENSITY, IDC_TOLERANCE, IDC_JUDGEMENT}) {
      state.texts.push_back(dlg.GetDlgItem(id)->GetWindowText());
    }
    state.refDensity = dlg.m_dRefDensity;
    state.tolerance = dlg.m_dTolerance;
    state.grabEnabled = dlg.GetDlgItem(IDC_GRAB)->IsWindowEnabled();
    state.geometry = window.geometry();
    state.windowState = window.windowState();
    return state;
  }

  // The next modal window must be the About box: it is recorded and ended by `end`.
  void AnswerAboutBox(std::function<void(QWidget& box)> end = [](QWidget& box) { box.close(); }) {
    ModalAnswers::Push([this, end](QWidget& box) {
      auto* window = dynamic_cast<DialogWindow*>(&box);
      if (!window || !dynamic_cast<CAboutDlg*>(window->owner())) {
        ADD_FAILURE() << "expected the About box, got \"" << box.windowTitle().toStdString() << "\"";
        box.close();
        return;
      }
      ++aboutBoxes;
      aboutCaption = box.windowTitle().toStdString();
      EXPECT_EQ(QApplication::activeModalWidget(), &box);  // the inspection window takes no input
      EXPECT_EQ(box.parentWidget(), dlg.GetSafeHwnd()) << "made without a parent, owned by the main window";
      end(box);
      EXPECT_FALSE(box.isVisible()) << "the About box did not end";
    });
  }

  CInspectionApp app;
  CInspectionDlg dlg;
  int aboutBoxes = 0;
  std::string aboutCaption;
};

TEST_F(AboutItemTest, SystemMenuEndsWithASeparatorAndTheAboutItemWhichOpensTheBox) {
  Run([&](QWidget& window) {
    struct Item {
      bool separator;
      std::string text;
      qulonglong id;
      bool enabled;
    };
    std::vector<Item> items;
    ModalAnswers::Push([&](QWidget& popup) {
      auto& menu = dynamic_cast<QMenu&>(popup);
      for (const QAction* action : menu.actions()) {
        items.push_back(
            {action->isSeparator(), action->text().toStdString(), action->data().toULongLong(), action->isEnabled()});
      }
      menu.setActiveAction(menu.actions().back());
      QTest::keyClick(&menu, Qt::Key_Return);
    });
    AnswerAboutBox();
    QTest::keyClick(&window, Qt::Key_Space, Qt::AltModifier);

    ASSERT_GE(items.size(), 2u);
    const Item& separator = items[items.size() - 2];
    const Item& about = items.back();
    EXPECT_TRUE(separator.separator);
    EXPECT_EQ(about.text, kAboutItem);
    EXPECT_EQ(about.id, static_cast<qulonglong>(IDM_ABOUTBOX));
    EXPECT_TRUE(about.enabled);
    EXPECT_EQ(aboutBoxes, 1);
    EXPECT_EQ(aboutCaption, "Tarnwellのﾊﾞｰｼﾞｮﾝ情報");
  });
}

TEST_F(AboutItemTest, AltSpaceOpensTheSystemMenuEvenOnAFocusedButton) {
  Run([&](QWidget&) {
    auto* recalculate = Control<QPushButton>(dlg, IDC_RECALC);
    Control<QLineEdit>(dlg, IDC_TOLERANCE)->setText("7");  // taken only if the button were pressed
    recalculate->setFocus();
    bool menuShown = false;
    ModalAnswers::Push([&](QWidget& popup) {
      menuShown = dynamic_cast<QMenu*>(&popup) != nullptr;
      popup.close();
    });
    QTest::keyClick(recalculate, Qt::Key_Space, Qt::AltModifier);
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(dlg.m_dTolerance, 20.0) << "the button took the space bar";
  });
}

TEST_F(AboutItemTest, EveryCommandOfTheAboutIdWithAnyLowBitsOpensTheBoxOtherCommandsDoNot) {
  Run([&](QWidget& window) {
    for (UINT id = 0x0010; id <= 0x001F; ++id) {
      SCOPED_TRACE(id);
      AnswerAboutBox();
      dlg.SendMessage(WM_SYSCOMMAND, id);
      EXPECT_EQ(ModalAnswers::Pending(), 0u);
    }
    EXPECT_EQ(aboutBoxes, 16);

    // Without an answer queued, a box that opened anyway would be closed and counted.
    for (UINT id : {0x0000u, 0x000Fu, 0x0020u, 0x0110u, 0x1010u, SC_MOVE, SC_SIZE}) {
      SCOPED_TRACE(id);
      dlg.SendMessage(WM_SYSCOMMAND, id);
      EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
      EXPECT_TRUE(window.isVisible());
    }
    // The default processing of the others: minimise and restore, with any low bits.
    dlg.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE | 0x2);
    EXPECT_TRUE(window.isMinimized());
    dlg.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(aboutBoxes, 16);
  });
}

TEST_F(AboutItemTest, OkEnterEscapeAndTheCloseBoxEndTheBoxAndChangeNothingInTheWindow) {
  const struct {
    const char* how;
    std::function<void(QWidget& box)> end;
  } endings[] = {
      {"OK", [](QWidget& box) { box.findChild<QPushButton*>()->click(); }},
      {"Enter", [](QWidget& box) { QTest::keyClick(FocusOf(box), Qt::Key_Return); }},
      {"Escape", [](QWidget& box) { QTest::keyClick(FocusOf(box), Qt::Key_Escape); }},
      {"close box", [](QWidget& box) { box.close(); }},
  };
  Run([&](QWidget& window) {
    // A criterion typed but not yet taken stays as typed: the box exchanges nothing.
    QLineEdit* reference = Control<QLineEdit>(dlg, IDC_REF_DENSITY);
    reference->setText("99");
    const WindowState before = State(window);
    for (const auto& ending : endings) {
      SCOPED_TRACE(ending.how);
      AnswerAboutBox(ending.end);
      dlg.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX);
      EXPECT_TRUE(State(window) == before);
      EXPECT_TRUE(window.isVisible());
    }
    EXPECT_EQ(aboutBoxes, 4);
    EXPECT_EQ(reference->text(), "99");
    EXPECT_EQ(dlg.m_dRefDensity, 128.0);
  });
}

}  // namespace
