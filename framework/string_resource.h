#pragma once
// Strings of the program's string table.
#include <string>

#include "framework/window_types.h"

// UTF-8; empty when the string table holds no string of that id.
std::string LoadStringResource(UINT id);
