#pragma once
// The sign that live mode is on: "ライブ" on the picture's top-left corner. A child of the display,
// so that the window's controls stay where the template puts them; the mouse goes through it to
// the display.
#include <QLabel>

class LiveIndicator final : public QLabel {
 public:
  explicit LiveIndicator(QWidget* display);

  // Where it lies in the display, for those who look for its pixels.
  static constexpr int kMargin = 4;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // On the picture, which the display may centre with a margin around it.
  void Place();
};
