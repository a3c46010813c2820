#pragma once
// The imaging components an inspection is made with: the picture, its file, the camera, the
// stopwatch and the circle. The window creates them as its own members and hands the station
// counted references to the same components; a headless station creates them itself.
#include "components/imaging_interfaces.h"
#include "components/runtime/component_ref.h"

struct StationComponents {
  ComponentRef<IImageFile> imageFile;
  ComponentRef<IImageBuffer> image;
  ComponentRef<IVideoCapture> video;
  ComponentRef<IStopwatch> stopwatch;
  ComponentRef<ICircleShape> circle;

  // Created in this order, each left empty when it cannot be created.
  static StationComponents Create();
};
