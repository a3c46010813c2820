#pragma once
// The standard controls of a dialog template as Qt widgets.
#include <QWidget>

#include "framework/resource_types.h"

// Every kind but Hosted; the caller places the widget.
QWidget* CreateStandardControl(const ControlTemplate& control, QWidget& parent);
