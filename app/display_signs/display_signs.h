#pragma once
// The signs on the display, placed by this one owner so that none covers another: that live mode
// is on and how many rows wait for the results server ("送信待ち N 件") in a column on the
// picture's top-left corner, and the notice of a background warning along its foot, which the
// operator dismisses with a click. Nothing here opens a box: the line goes on while a notice stands.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>

class LiveIndicator;

class DisplaySigns final : public QObject {
 public:
  DisplaySigns();
  DisplaySigns(const DisplaySigns&) = delete;
  DisplaySigns& operator=(const DisplaySigns&) = delete;

  // The signs on display; waiting tells how many rows wait, polled while the display stands.
  void Attach(QWidget* display, std::function<std::int64_t()> waiting);
  void ShowLive(bool on);
  // A warning for the operator; the newest stands until clicked.
  void ShowNotice(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowWaiting();
  void Place();

  QPointer<QWidget> display_;
  QPointer<LiveIndicator> live_;
  QPointer<QLabel> waiting_;
  QPointer<QLabel> notice_;
  std::function<std::int64_t()> countWaiting_;
  QTimer poll_;
};
