/*
 * Fills one reference per component class and returns them together; no creation is checked here,
 * so callers must test each reference before use.
 */
#include "station/station_components.h"

#include "components/runtime/class_registry.h"

StationComponents StationComponents::Create() {
  StationComponents components;
  CreateComponent(components.imageFile, CLSID_ImageFile);
  CreateComponent(components.image, CLSID_ImageBuffer);
  CreateComponent(components.video, CLSID_VideoCapture);
  CreateComponent(components.stopwatch, CLSID_Stopwatch);
  CreateComponent(components.circle, CLSID_CircleShape);
  return components;
}
