#pragma once
// The sign that live mode is on: "ライブ", white on red. The display's signs (display_signs.h)
// place it on the picture's top-left corner; the mouse goes through it to the display.
#include <QLabel>

class LiveIndicator final : public QLabel {
 public:
  explicit LiveIndicator(QWidget* display);

  // How far the signs stand from the picture's corner, for those who look for its pixels.
  static constexpr int kMargin = 4;
};
