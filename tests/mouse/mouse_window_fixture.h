#pragma once
// The real inspection window on the offscreen platform, with its display fitted at scale 1 so
// that every widget pixel is one image pixel, and a stopwatch that counts its starts: each start
// is one measurement cycle.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "app/inspection_dlg.h"
#include "app/register_image_display.h"
#include "components/display/image_display_widget.h"
#include "components/register_imaging_components.h"
#include "components/runtime/call.h"
#include "components/runtime/class_registry.h"
#include "components/runtime/component_object.h"
#include "framework/control_host.h"
#include "res/resource_ids.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/framework/modal_test_helpers.h"

inline const std::string kOk = "Ｏ\u3000Ｋ";
inline const std::string kNg = "Ｎ\u3000Ｇ";

class CountingStopwatch final : public ComponentObject<IStopwatch> {
 public:
  static inline int starts = 0;

  HRESULT Start() override {
    ++starts;
    started_ = std::chrono::steady_clock::now();
    return S_OK;
  }
  HRESULT GetElapsed(double* milliseconds) override {
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started_;
    return Deliver(milliseconds, elapsed.count(), IStopwatch::kId, "GetElapsed");
  }

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

struct ShownCircle {
  double x, y, radius;
  friend bool operator==(const ShownCircle&, const ShownCircle&) = default;
};
struct Point {
  double x, y;
  friend bool operator==(const Point&, const Point&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const ShownCircle& c) {
  return out << "(" << c.x << ", " << c.y << ") r " << c.radius;
}
inline std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "(" << p.x << ", " << p.y << ")"; }

// The display's five event parameters: button, shift state, x, y, unused.
using EventParams = std::array<std::int32_t, 5>;

class MouseWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAnswers::Reset();
    RegisterImagingComponents();
    ClassRegistry::Instance().Register(CLSID_Stopwatch, CreateComponentObject<CountingStopwatch>);
    RegisterImageDisplayControl();
    AfxEnableControlContainer();
  }
  void TearDown() override {
    RegisterImagingComponents();
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
  }

  // Runs the window started from files only, with the display at scale 1, body acting on it,
  // then closes it.
  void Run(const std::function<void(QWidget& window)>& body) {
    AnswerVideoSetupFilesOnly();
    const INT_PTR result = RunModal(dlg, [&](QWidget& window) {
      // The first size change also moves the display from where the template put it.
      for (int i = 0; i < 2; ++i) window.resize(window.size() + QSize(512, 480) - Display()->size());
      if (Display()->ImageArea() == QRectF(0, 0, 512, 480)) {
        body(window);
      } else {
        ADD_FAILURE() << "the display could not be fitted at scale 1: " << Display()->width() << " x "
                      << Display()->height() << " in " << window.width() << " x " << window.height();
      }
      window.close();
    });
    EXPECT_EQ(result, IDCANCEL);
  }

  // Raises the display's event with any parameters through the window's event-sink table, the
  // way the control's site does; for values no real mouse produces.
  void Fire(int dispatchId, const EventParams& params) {
    for (const EventSinkMap* map = dlg.GetEventSinkMap(); map; map = map->base) {
      for (const EventSinkEntry& entry : map->entries) {
        if (entry.controlId == IDC_DISPLAY && entry.dispatchId == dispatchId) {
          entry.invoke(dlg, params);
          return;
        }
      }
    }
    ADD_FAILURE() << "the window handles no event " << dispatchId << " of the display";
  }

  // The widget position showing image pixel (x, y).
  QPoint At(int x, int y) const {
    const QPoint position(x, y);
    EXPECT_EQ(Display()->ToImage(position), position);
    EXPECT_FALSE(position.isNull()) << "QTest takes (0, 0) for the widget's centre";
    return position;
  }

  ShownCircle CircleNow() const {
    ShownCircle c{};
    Call(dlg.m_circle, &ICircleShape::GetCenterX, &c.x);
    Call(dlg.m_circle, &ICircleShape::GetCenterY, &c.y);
    Call(dlg.m_circle, &ICircleShape::GetRadius, &c.radius);
    return c;
  }
  void PutCircle(const ShownCircle& c) {
    Call(dlg.m_circle, &ICircleShape::PutCenterX, c.x);
    Call(dlg.m_circle, &ICircleShape::PutCenterY, c.y);
    Call(dlg.m_circle, &ICircleShape::PutRadius, c.radius);
  }
  Point AnchorNow() const {
    Point p{};
    Call(dlg.m_anchor, &IPointShape::GetX, &p.x);
    Call(dlg.m_anchor, &IPointShape::GetY, &p.y);
    return p;
  }

  // Fills the image with grey(x, y) and shows it.
  void PaintImage(const std::function<unsigned char(int x, int y)>& grey) {
    unsigned char* pixels = nullptr;
    Call(dlg.m_image, &IImageBuffer::GetPixels, &pixels, 0);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 512; ++x) pixels[y * 512 + x] = grey(x, y);
    }
    Call(dlg.m_display, &IImageDisplay::SetImage, dlg.m_image);
  }

  std::string Text(int id) const { return dlg.GetDlgItem(id)->GetWindowText(); }
  ImageDisplayWidget* Display() const { return dynamic_cast<ImageDisplayWidget*>(ControlWidget(dlg, IDC_DISPLAY)); }

  CInspectionDlg dlg;
};
