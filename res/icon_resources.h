#pragma once
// The program's icons.
#include "res/resource_types.h"

extern const IconResource kMainFrameIcon;
