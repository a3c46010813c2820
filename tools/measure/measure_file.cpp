/*
 * Turns one path into a FileMeasurement in two stages, each with its own catch. A load that throws
 * returns early with loaded still false and the error's text and number filled in. A component
 * failure after the load keeps loaded true and sets measureFailure instead. MeasureLoaded fills
 * the caller's result as it goes, so what it wrote before a throw stays unless the catch clears
 * it.
 */
#include "tools/measure/measure_file.h"

#include <chrono>

#include "components/imaging_interfaces.h"
#include "components/runtime/call.h"
#include "components/runtime/class_registry.h"
#include "inspection/circle_mean_density.h"
#include "inspection/inspection_format.h"
#include "inspection/timed_mean.h"

namespace {
void MeasureLoaded(const ComponentRef<IImageBuffer>& image, const ComponentRef<IStopwatch>& stopwatch,
                   const MeasureOptions& options, FileMeasurement& m);
}  // namespace

FileMeasurement MeasureFile(const std::string& path, const MeasureOptions& options) {
  FileMeasurement m;
  m.measurement.source = path;
  m.measurement.circle = {options.centerX, options.centerY, options.radius};
  m.measurement.criteria = {options.reference, options.tolerance};
  m.measurement.recipe = options.recipe;
  ComponentRef<IImageFile> file;
  ComponentRef<IImageBuffer> image;
  ComponentRef<IStopwatch> stopwatch;
  CreateComponent(file, CLSID_ImageFile);
  CreateComponent(image, CLSID_ImageBuffer);
  CreateComponent(stopwatch, CLSID_Stopwatch);
  try {
    Call(file, &IImageFile::PutFileName, path);
    Call(file, &IImageFile::Load, image);
  } catch (const ComponentError& error) {
    m.errorDescription = error.description().empty() ? error.StatusText() : error.description();
    if (file) Call(file, &IImageFile::GetErrorNumber, &m.errorNumber);
    return m;
  }
  m.loaded = true;
  try {
    MeasureLoaded(image, stopwatch, options, m);
  } catch (const ComponentError& error) {
    // Cleared whichever step threw, so a failed measurement carries neither mean nor verdict; the
    // size, depth and kind already read stay.
    m.measurement.mean.reset();
    m.measurement.verdict = Verdict::kNone;
    m.measureFailure = error.what();
  }
  return m;
}

namespace {

void MeasureLoaded(const ComponentRef<IImageBuffer>& image, const ComponentRef<IStopwatch>& stopwatch,
                   const MeasureOptions& options, FileMeasurement& m) {
  // Read before any conversion and not updated after it: a 640 x 400 picture reset below keeps 640
  // and 400 here.
  Call(image, &IImageBuffer::GetWidth, &m.width);
  Call(image, &IImageBuffer::GetHeight, &m.height);
  Call(image, &IImageBuffer::GetDepth, &m.depth);
  Call(image, &IImageBuffer::GetKind, &m.kind);
  if (!HasInspectionFormat(image)) {
    if (options.asLoaded) {
      // Its own size; an 8-bit grey image of its grey levels.
      if (m.kind != kKindGrey) Call(image, &IImageBuffer::PutKind, kKindGrey);
      // Tests the depth as loaded, not as PutKind leaves it: a 24-bit colour picture gets both
      // calls.
      if (m.depth != kInspectionDepth) Call(image, &IImageBuffer::PutDepth, kInspectionDepth);
      m.format = PictureFormat::kAsLoaded;
    } else {
      ResetToInspectionFormat(image);
      m.format = PictureFormat::kReset;
    }
  }

  // Timed as the window times it, with the options' circle where the window reads its circle.
  FixedCircle circle(m.measurement.circle);
  const TimedMean timed = MeasureTimed(stopwatch, image, circle);

  Measurement& measurement = m.measurement;
  measurement.time = std::chrono::system_clock::now();
  measurement.mean = MeanOrNone(timed.mean);
  measurement.processingTimeUs = timed.elapsed;
  // Needs the mean stored above, since the verdict is judged from that field.
  measurement.verdict = VerdictOf(measurement.mean, measurement.criteria);
  if (options.stats) {
    // Takes pixels and circle from the timed result, so the statistics cover what the mean was
    // taken over.
    m.statistics = CircleDensityStatistics(timed.pixels, timed.width, timed.height, timed.depth, timed.centerX,
                                           timed.centerY, timed.radius);
    m.hasStatistics = true;
  }
}

}  // namespace
