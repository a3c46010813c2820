// Editing the inspection circle on the display control: the left button moves the centre to the
// pointer, the right button changes the radius by the horizontal movement; with the focus on the
// display, the arrow keys move the centre and + - Page Up and Page Down change the radius.
#include <algorithm>
#include <limits>

#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "components/runtime/saturating_int.h"

namespace {

constexpr int kLeftButton = 1;
constexpr int kRightButton = 2;
constexpr double kMinimumRadius = 3.0;

// The centre at the pointer, then each coordinate brought back into the image as the circle
// now holds it.
void MoveCentre(const ComponentRef<ICircleShape>& circle, const ComponentRef<IImageBuffer>& image, int x, int y) {
  Call(circle, &ICircleShape::PutCenterX, static_cast<double>(x));
  Call(circle, &ICircleShape::PutCenterY, static_cast<double>(y));

  double centre = 0.0;
  Call(circle, &ICircleShape::GetCenterX, &centre);
  if (centre < 0.0) Call(circle, &ICircleShape::PutCenterX, 0.0);
  Call(circle, &ICircleShape::GetCenterY, &centre);
  if (centre < 0.0) Call(circle, &ICircleShape::PutCenterY, 0.0);

  // The image keeps its width and height at 1 or more, so the last column and row are valid ints.
  int width = 0;
  Call(circle, &ICircleShape::GetCenterX, &centre);
  Call(image, &IImageBuffer::GetWidth, &width);
  if (!(static_cast<double>(width) > centre)) Call(circle, &ICircleShape::PutCenterX, static_cast<double>(width - 1));
  int height = 0;
  Call(circle, &ICircleShape::GetCenterY, &centre);
  Call(image, &IImageBuffer::GetHeight, &height);
  if (!(static_cast<double>(height) > centre)) Call(circle, &ICircleShape::PutCenterY, static_cast<double>(height - 1));
}

// A radius below the smallest is raised to it, from a drag or a key alike.
void PutRadius(const ComponentRef<ICircleShape>& circle, double radius) {
  if (radius < kMinimumRadius) radius = kMinimumRadius;
  Call(circle, &ICircleShape::PutRadius, radius);
}

void PutAnchor(const ComponentRef<IPointShape>& anchor, int x, int y) {
  Call(anchor, &IPointShape::PutX, static_cast<double>(x));
  Call(anchor, &IPointShape::PutY, static_cast<double>(y));
}

}  // namespace

void CInspectionDlg::OnDisplayMouseDown(int button, int, int x, int y, int) {
  if (button == kLeftButton) {
    MoveCentre(m_circle, m_image, x, y);
    m_station.Editing(Station::Edit::kDrag);
    Measure();
  } else if (button == kRightButton) {
    // The start of a radius drag: nothing changes until the pointer moves.
    PutAnchor(m_anchor, x, y);
  }
}

void CInspectionDlg::OnDisplayMouseMove(int button, int, int x, int y, int) {
  if (button == kLeftButton) {
    MoveCentre(m_circle, m_image, x, y);
    m_station.Editing(Station::Edit::kDrag);
    Measure();
  } else if (button == kRightButton) {
    double radius = 0.0;
    Call(m_circle, &ICircleShape::GetRadius, &radius);
    radius += static_cast<double>(x);
    double anchorX = 0.0;
    Call(m_anchor, &IPointShape::GetX, &anchorX);
    radius -= anchorX;
    PutRadius(m_circle, radius);
    // The anchor follows the pointer even when the minimum was applied, so moving back right
    // grows the circle again at once.
    PutAnchor(m_anchor, x, y);
    m_station.Editing(Station::Edit::kDrag);
    Measure();
  }
}

bool CInspectionDlg::OnDisplayKeyDown(WPARAM key) {
  if (GetKeyState(static_cast<int>(VK_CONTROL)) < 0) return false;
  const bool shift = GetKeyState(static_cast<int>(VK_SHIFT)) < 0;
  const int step = shift ? 10 : 1;
  int dx = 0;
  int dy = 0;
  int dr = 0;
  switch (key) {
    case VK_LEFT: dx = -step; break;
    case VK_RIGHT: dx = step; break;
    case VK_UP: dy = -step; break;
    case VK_DOWN: dy = step; break;
    case VK_ADD:
    case VK_PRIOR: dr = step; break;
    case VK_SUBTRACT:
    case VK_NEXT: dr = -step; break;
    // Many layouts type + with Shift, so on the main keyboard the signs always step by 1.
    case VK_OEM_PLUS: dr = 1; break;
    case VK_OEM_MINUS: dr = -1; break;
    default: return false;
  }
  if (dr != 0) {
    double radius = 0.0;
    Call(m_circle, &ICircleShape::GetRadius, &radius);
    PutRadius(m_circle, radius + dr);
  } else {
    // As if the pointer had been pressed there: the same clamping into the image.
    double x = 0.0;
    double y = 0.0;
    Call(m_circle, &ICircleShape::GetCenterX, &x);
    Call(m_circle, &ICircleShape::GetCenterY, &y);
    const auto offset = [](double from, int by) {
      return SaturateToInt(static_cast<long long>(TruncateToInt(from)) + by);
    };
    MoveCentre(m_circle, m_image, offset(x, dx), offset(y, dy));
  }
  m_station.Editing(Station::Edit::kKey);
  Measure();
  return true;
}
