#include "framework/string_resource.h"

#include "res/resources.h"

std::string LoadStringResource(UINT id) { return std::string(FindStringResource(static_cast<int>(id))); }
