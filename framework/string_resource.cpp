/*
 * Copies the program's string into one the caller owns.
 */
#include "framework/string_resource.h"

#include "framework/program_resources.h"

std::string LoadStringResource(UINT id) { return std::string(ProgramStringResource(static_cast<int>(id))); }
