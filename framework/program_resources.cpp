/*
 * Keeps the program's resource table and forwards each lookup to the function in it, treating a
 * function left null as a resource that is not there.
 */
#include "framework/program_resources.h"

namespace {

ProgramResources handedIn;

}  // namespace

// Copies only the pointers and the view, so the text behind desktopFileName must outlive its use.
void SetProgramResources(const ProgramResources& resources) { handedIn = resources; }

const DialogTemplate* ProgramDialogTemplate(int id) {
  return handedIn.findDialogTemplate ? handedIn.findDialogTemplate(id) : nullptr;
}

const IconResource* ProgramIconResource(int id) {
  return handedIn.findIconResource ? handedIn.findIconResource(id) : nullptr;
}

std::string_view ProgramStringResource(int id) {
  return handedIn.findStringResource ? handedIn.findStringResource(id) : std::string_view();
}

std::string_view ProgramDesktopFileName() { return handedIn.desktopFileName; }
