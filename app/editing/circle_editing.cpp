// Editing the inspection circle with the mouse on the display control: the left button moves
// the centre to the pointer, the right button changes the radius by the horizontal movement.
#include "app/inspection_dlg.h"
#include "components/runtime/call.h"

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

void PutAnchor(const ComponentRef<IPointShape>& anchor, int x, int y) {
  Call(anchor, &IPointShape::PutX, static_cast<double>(x));
  Call(anchor, &IPointShape::PutY, static_cast<double>(y));
}

}  // namespace

void CInspectionDlg::OnDisplayMouseDown(int button, int, int x, int y, int) {
  if (button == kLeftButton) {
    MoveCentre(m_circle, m_image, x, y);
    Measure();
  } else if (button == kRightButton) {
    // The start of a radius drag: nothing changes until the pointer moves.
    PutAnchor(m_anchor, x, y);
  }
}

void CInspectionDlg::OnDisplayMouseMove(int button, int, int x, int y, int) {
  if (button == kLeftButton) {
    MoveCentre(m_circle, m_image, x, y);
    Measure();
  } else if (button == kRightButton) {
    double radius = 0.0;
    Call(m_circle, &ICircleShape::GetRadius, &radius);
    radius += static_cast<double>(x);
    double anchorX = 0.0;
    Call(m_anchor, &IPointShape::GetX, &anchorX);
    radius -= anchorX;
    if (radius < kMinimumRadius) radius = kMinimumRadius;
    Call(m_circle, &ICircleShape::PutRadius, radius);
    // The anchor follows the pointer even when the minimum was applied, so moving back right
    // grows the circle again at once.
    PutAnchor(m_anchor, x, y);
    Measure();
  }
}
