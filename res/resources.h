#pragma once
// The program's resources, found by id as the framework asks for them.
#include "framework/resource_types.h"

// All of them, as the program hands them to the framework.
const ProgramResources& TarnwellResources();

// Null when the program has no resource of that id.
const DialogTemplate* FindDialogTemplate(int id);
const IconResource* FindIconResource(int id);
// UTF-8; empty when the string table holds no string of that id.
std::string_view FindStringResource(int id);

// The desktop entry's name without ".desktop"; the desktop finds a running window's entry by it.
inline constexpr std::string_view kDesktopFileName = "org.tarnwell.Tarnwell";
