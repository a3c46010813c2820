/*
 * Hands work to the event loop of the thread context_ lives in.
 */
#include "app/station_client/qt_station_thread.h"

#include <QMetaObject>
#include <QTimer>

// Queued even from that same thread, so work never runs inside Post.
void QtStationThread::Post(std::function<void()> work) {
  QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

void QtStationThread::PostAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  QTimer::singleShot(delay, &context_, std::move(work));
}
