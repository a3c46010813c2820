#pragma once
// Watches the display for the release that ends a drag of the circle, and tells the station, whose
// rule then records the circle as it settled. An event filter, so that the display's own events
// stay as the window handles them.
#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

class DragEndWatch final : public QObject {
 public:
  void Watch(QWidget* display, std::function<void()> dragEnded);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> display_;
  std::function<void()> dragEnded_;
};
