/*
 * Reports the window busy while a Qt modal widget is active.
 */
#include "app/station_client/window_client.h"

#include <QApplication>

bool WindowClient::Busy() const { return QApplication::activeModalWidget() != nullptr; }
