#pragma once
// The program's resources, found by id as the framework asks for them.
#include "res/resource_types.h"

// Null when the program has no resource of that id.
const DialogTemplate* FindDialogTemplate(int id);
const IconResource* FindIconResource(int id);
