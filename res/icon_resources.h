#pragma once
// The program's icons.
#include "framework/resource_types.h"

extern const IconResource kMainFrameIcon;
