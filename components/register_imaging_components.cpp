/*
 * Builds the full set from the still-picture registration plus the camera class; calling it again
 * merely replaces the same factories.
 */
#include "components/register_imaging_components.h"

#include "components/imaging_interfaces.h"
#include "components/register_still_image_components.h"
#include "components/runtime/class_registry.h"
#include "components/video_capture/video_capture.h"

void RegisterImagingComponents() {
  RegisterStillImageComponents();
  ClassRegistry::Instance().Register(CLSID_VideoCapture, CreateComponentObject<VideoCapture>);
}
