#pragma once
// The resources of the program that runs on the framework, handed in by the program: the
// framework finds dialog templates, icons and strings through them and knows no program's own.
#include <string_view>

#include "framework/resource_types.h"

// Before the framework's application object is made; later calls replace the table.
void SetProgramResources(const ProgramResources& resources);

// Null or empty when the program has none of that id, or has handed in no resources.
const DialogTemplate* ProgramDialogTemplate(int id);
const IconResource* ProgramIconResource(int id);
std::string_view ProgramStringResource(int id);
std::string_view ProgramDesktopFileName();
