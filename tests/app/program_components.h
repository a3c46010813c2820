#pragma once
// What the program installs before its window opens, as CInspectionApp does: the imaging
// components, the display control and the control container. Tests and benchmarks that open the
// real window install the same.
#include "components/display/register_image_display.h"
#include "components/register_imaging_components.h"
#include "framework/control_host.h"

inline void InstallProgramComponents() {
  RegisterImagingComponents();
  RegisterImageDisplayControl();
  AfxEnableControlContainer();
}
