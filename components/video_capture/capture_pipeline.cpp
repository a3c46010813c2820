#include "components/video_capture/capture_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string_view>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waits are cut into slices so that the bus is looked at while waiting.
constexpr milliseconds kPollSlice{20};

std::atomic<std::size_t> livePipelines{0};

void OnPipelineFinalised(gpointer, GObject*) { --livePipelines; }

struct GstObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
using ElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;

struct SampleUnref {
  void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};

GstClockTime Nanoseconds(steady_clock::duration duration) {
  return static_cast<GstClockTime>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(duration, steady_clock::duration::zero())).count());
}

steady_clock::duration NextSlice(steady_clock::time_point deadline) {
  return std::min<steady_clock::duration>(deadline - steady_clock::now(), kPollSlice);
}

std::string Quoted(const std::string& source) { return "the source \"" + source + "\""; }

std::string FactoryName(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory ? GST_OBJECT_NAME(factory) : GST_OBJECT_NAME(element);
}

bool IsVideoSourceKlass(std::string_view klass) {
  bool source = false, video = false;
  std::size_t start = 0;
  while (start <= klass.size()) {
    const std::size_t end = std::min(klass.find('/', start), klass.size());
    const std::string_view part = klass.substr(start, end - start);
    source = source || part == "Source";
    video = video || part == "Video";
    start = end + 1;
  }
  return source && video;
}

MaybeFailure InitialiseGStreamer() {
  // GStreamer initialises itself once; later calls return at once.
  GError* error = nullptr;
  if (gst_init_check(nullptr, nullptr, &error)) return std::nullopt;
  CaptureFailure failure{CaptureError::kGStreamerUnavailable, std::string("GStreamer cannot be initialised: ") +
                                                                  (error ? error->message : "no reason given")};
  if (error) g_error_free(error);
  return failure;
}

// Parses the text as one element and accepts it only when it is a video source.
MaybeFailure ParseSource(const std::string& source, ElementPtr& parsed) {
  GError* error = nullptr;
  GstElement* element = gst_parse_launch_full(source.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
  if (element) parsed.reset(GST_ELEMENT(gst_object_ref_sink(element)));
  if (error) {
    const bool unknown = error->domain == GST_PARSE_ERROR && error->code == GST_PARSE_ERROR_NO_SUCH_ELEMENT;
    CaptureFailure failure{
        unknown ? CaptureError::kUnknownElement : CaptureError::kSourceUnparsable,
        Quoted(source) +
            (unknown ? " names an element that is not installed: " : " is not a valid element description: ") +
            error->message};
    g_error_free(error);
    parsed.reset();
    return failure;
  }
  if (!parsed) return CaptureFailure{CaptureError::kSourceUnparsable, Quoted(source) + " gives no element"};

  // The parser puts several elements, links or groups into a bin of its own.
  if (GST_IS_BIN(parsed.get()) && (FactoryName(parsed.get()) == "pipeline" || FactoryName(parsed.get()) == "bin")) {
    const guint children = GST_BIN_NUMCHILDREN(GST_BIN(parsed.get()));
    return CaptureFailure{CaptureError::kNotOneElement,
                          Quoted(source) + " is not one element but a bin of " + std::to_string(children) +
                              "; name one video source with its properties, without ! and without a sink"};
  }
  GstElementFactory* factory = gst_element_get_factory(parsed.get());
  const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  if (!klass || !IsVideoSourceKlass(klass)) {
    return CaptureFailure{CaptureError::kNotVideoSource, Quoted(source) + " is " + FactoryName(parsed.get()) + ", a " +
                                                             (klass ? klass : "unclassified") +
                                                             " element, not a video source (Source/Video)"};
  }
  return std::nullopt;
}

// Makes an element of the conversion and hands it to the pipeline.
GstElement* AddConversionElement(GstElement* pipeline, const char* factory, std::string& missing) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) {
    missing = factory;
    return nullptr;
  }
  gst_bin_add(GST_BIN(pipeline), element);
  return element;
}

}  // namespace

std::size_t CapturePipeline::LiveCount() { return livePipelines.load(); }

MaybeFailure CapturePipeline::Start(const std::string& source, milliseconds timeout,
                                    std::unique_ptr<CapturePipeline>& started) {
  started.reset();
  if (MaybeFailure failure = InitialiseGStreamer()) return failure;
  ElementPtr element;
  if (MaybeFailure failure = ParseSource(source, element)) return failure;

  ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("capture"))));
  ++livePipelines;
  g_object_weak_ref(G_OBJECT(pipeline.get()), OnPipelineFinalised, nullptr);
  gst_bin_add(GST_BIN(pipeline.get()), element.get());

  std::string missing;
  GstElement* convert = AddConversionElement(pipeline.get(), "videoconvert", missing);
  GstElement* scale = convert ? AddConversionElement(pipeline.get(), "videoscale", missing) : nullptr;
  GstElement* filter = scale ? AddConversionElement(pipeline.get(), "capsfilter", missing) : nullptr;
  GstElement* sink = filter ? AddConversionElement(pipeline.get(), "appsink", missing) : nullptr;
  if (!sink)
    return CaptureFailure{CaptureError::kConversionMissing,
                          "the GStreamer element " + missing + " is not installed (gstreamer1.0-plugins-base)"};

  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "GRAY8", "width", G_TYPE_INT, kFrameWidth,
                                      "height", G_TYPE_INT, kFrameHeight, nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // Only the newest frame is kept, so a grab never sees a stale queue; nothing is paced by the sink.
  GstAppSink* appSink = GST_APP_SINK(sink);
  gst_app_sink_set_max_buffers(appSink, 1);
  gst_app_sink_set_drop(appSink, TRUE);
  gst_app_sink_set_emit_signals(appSink, FALSE);
  g_object_set(sink, "sync", FALSE, "enable-last-sample", FALSE, nullptr);

  if (!gst_element_link(element.get(), convert))
    return CaptureFailure{CaptureError::kSourceNotLinkable,
                          "the output of " + Quoted(source) + " cannot be linked to videoconvert"};
  if (!gst_element_link_many(convert, scale, filter, sink, nullptr))
    return CaptureFailure{CaptureError::kConversionMissing,
                          "videoconvert, videoscale, capsfilter and appsink cannot be linked"};

  std::unique_ptr<CapturePipeline> built(new CapturePipeline(pipeline.release(), sink));
  if (MaybeFailure failure = built->Play(timeout)) {
    failure->description = Quoted(source) + ": " + failure->description;
    return failure;
  }
  started = std::move(built);
  return std::nullopt;
}

CapturePipeline::~CapturePipeline() {
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
}

MaybeFailure CapturePipeline::Play(milliseconds timeout) {
  const steady_clock::time_point deadline = steady_clock::now() + timeout;
  GstStateChangeReturn change = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  while (change == GST_STATE_CHANGE_ASYNC) {
    if (MaybeFailure failure = TakeBusError(CaptureError::kDeviceFailed)) return failure;
    if (steady_clock::now() >= deadline)
      return CaptureFailure{CaptureError::kDeviceStartTimeout,
                            "the device did not start within " + std::to_string(timeout.count()) + " ms"};
    change = gst_element_get_state(pipeline_, nullptr, nullptr, Nanoseconds(NextSlice(deadline)));
  }
  MaybeFailure failure = TakeBusError(CaptureError::kDeviceFailed);
  if (!failure && change == GST_STATE_CHANGE_FAILURE)
    failure = CaptureFailure{CaptureError::kDeviceFailed, "the device refused to start, giving no reason"};
  return failure;
}

// No main loop runs, so the bus is drained here; the first error on it is the answer.
MaybeFailure CapturePipeline::TakeBusError(CaptureError number) {
  GstBus* bus = gst_element_get_bus(pipeline_);
  MaybeFailure failure;
  while (GstMessage* message = gst_bus_pop(bus)) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !failure) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      failure = CaptureFailure{number, std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) +
                                           " reported: " + (error ? error->message : "an error without a message")};
      if (error) g_error_free(error);
    }
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return failure;
}

MaybeFailure CapturePipeline::PullFrame(milliseconds timeout, const FrameTaker& take) {
  if (streamFailure_) return streamFailure_;
  const steady_clock::time_point deadline = steady_clock::now() + timeout;
  GstAppSink* appSink = GST_APP_SINK(sink_);
  for (;;) {
    std::unique_ptr<GstSample, SampleUnref> sample(
        gst_app_sink_try_pull_sample(appSink, Nanoseconds(NextSlice(deadline))));
    if (sample) {
      GstBuffer* buffer = gst_sample_get_buffer(sample.get());
      GstCaps* caps = gst_sample_get_caps(sample.get());
      GstVideoInfo info;
      if (!buffer || !caps || !gst_video_info_from_caps(&info, caps) ||
          GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_GRAY8 || GST_VIDEO_INFO_WIDTH(&info) != kFrameWidth ||
          GST_VIDEO_INFO_HEIGHT(&info) != kFrameHeight)
        return CaptureFailure{CaptureError::kBadFrame, "the frame came without 512 x 480 GRAY8 caps"};
      GstVideoFrame frame;
      if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return CaptureFailure{CaptureError::kBadFrame, "the frame's memory cannot be mapped for reading"};
      const GreyFrameView view{kFrameWidth, kFrameHeight,
                               static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                               GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)};
      MaybeFailure taken = take(view);
      gst_video_frame_unmap(&frame);
      return taken;
    }
    if (gst_app_sink_is_eos(appSink))
      return CaptureFailure{CaptureError::kEndOfStream, "the source has ended; there is no new frame"};
    if ((streamFailure_ = TakeBusError(CaptureError::kStreamError))) return streamFailure_;
    if (steady_clock::now() >= deadline)
      return CaptureFailure{CaptureError::kGrabTimeout,
                            "no new frame came within " + std::to_string(timeout.count()) + " ms"};
  }
}
