/*
 * Answers the framework's requests for dialogs and icons by a linear search of small pointer
 * tables, and bundles these lookups with the string lookup and the desktop name. A new dialog or
 * icon is found only once it is listed here.
 */
#include "res/resources.h"

#include <array>

#include "res/dialog_resources.h"
#include "res/icon_resources.h"

namespace {

const std::array<const DialogTemplate*, 3> kDialogs = {&kAboutDialog, &kInspectionDialog, &kVideoSetupDialog};
const std::array<const IconResource*, 1> kIcons = {&kMainFrameIcon};

}  // namespace

const DialogTemplate* FindDialogTemplate(int id) {
  for (const DialogTemplate* dialog : kDialogs) {
    if (dialog->id == id) return dialog;
  }
  return nullptr;
}

const IconResource* FindIconResource(int id) {
  for (const IconResource* icon : kIcons) {
    if (icon->id == id) return icon;
  }
  return nullptr;
}

const ProgramResources& TarnwellResources() {
  static const ProgramResources resources{FindDialogTemplate, FindIconResource, FindStringResource, kDesktopFileName};
  return resources;
}
