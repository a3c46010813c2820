#pragma once
// The program's dialog templates.
#include "res/resource_types.h"

extern const DialogTemplate kInspectionDialog;
