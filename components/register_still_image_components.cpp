/*
 * Pairs each still-picture class id with a factory that makes a new object per request and hands
 * it out counted once. No object is created here, and with contexts left at its default, a
 * creation request must include kInProcessServer.
 */
#include "components/register_still_image_components.h"

#include "components/image_buffer/image_buffer.h"
#include "components/image_file/image_file.h"
#include "components/imaging_interfaces.h"
#include "components/runtime/class_registry.h"
#include "components/shapes/circle_shape.h"
#include "components/shapes/point_shape.h"
#include "components/stopwatch/stopwatch.h"

void RegisterStillImageComponents() {
  ClassRegistry& registry = ClassRegistry::Instance();
  registry.Register(CLSID_ImageBuffer, CreateComponentObject<ImageBuffer>);
  registry.Register(CLSID_ImageFile, CreateComponentObject<ImageFile>);
  registry.Register(CLSID_Stopwatch, CreateComponentObject<Stopwatch>);
  registry.Register(CLSID_CircleShape, CreateComponentObject<CircleShape>);
  registry.Register(CLSID_PointShape, CreateComponentObject<PointShape>);
}
