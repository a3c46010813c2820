#pragma once
// What the program installs before its window opens, as CInspectionApp does: its resources,
// the imaging components, the display control and the control container. Tests and benchmarks that open the
// real window install the same.
#include "app/register_image_display.h"
#include "components/register_imaging_components.h"
#include "framework/control_host.h"
#include "framework/program_resources.h"
#include "res/resources.h"

inline void InstallProgramComponents() {
  SetProgramResources(TarnwellResources());
  RegisterImagingComponents();
  RegisterImageDisplayControl();
  AfxEnableControlContainer();
}
