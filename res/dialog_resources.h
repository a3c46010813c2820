#pragma once
// The program's dialog templates.
#include "framework/resource_types.h"

extern const DialogTemplate kAboutDialog;
extern const DialogTemplate kInspectionDialog;
extern const DialogTemplate kVideoSetupDialog;
