#include "components/video_capture/capture_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waits are cut into slices so that the bus is looked at while waiting.
constexpr milliseconds kPollSlice{20};

std::atomic<std::size_t> livePipelines{0};
std::atomic<std::size_t> abandonedPipelines{0};

// Source elements with a pipeline given up on and not yet freed, and how many of them. Never
// destroyed: a thread still stuck in its driver at exit may use it after static destructors ran.
struct StuckSources {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int> count;
};
StuckSources& Stuck() {
  static StuckSources& stuck = *new StuckSources;
  return stuck;
}

void OnPipelineFinalised(gpointer, GObject*) { --livePipelines; }

struct GstObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
using ElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;

struct SampleUnref {
  void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

GstClockTime Nanoseconds(steady_clock::duration duration) {
  return static_cast<GstClockTime>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(duration, steady_clock::duration::zero())).count());
}

steady_clock::duration NextSlice(steady_clock::time_point deadline) {
  return std::min<steady_clock::duration>(deadline - steady_clock::now(), kPollSlice);
}

// No main loop runs, so the bus is drained here; the first error on it is the answer.
MaybeFailure TakeBusError(GstElement* pipeline, CaptureError number) {
  GstBus* bus = gst_element_get_bus(pipeline);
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

MaybeFailure InitialiseGStreamer() {
  // GStreamer initialises itself once; later calls return at once.
  GError* error = nullptr;
  if (gst_init_check(nullptr, nullptr, &error)) return std::nullopt;
  CaptureFailure failure{CaptureError::kGStreamerUnavailable, std::string("GStreamer cannot be initialised: ") +
                                                                  (error ? error->message : "no reason given")};
  if (error) g_error_free(error);
  return failure;
}

constexpr const char* kConversion[] = {"videoconvert", "videoscale", "capsfilter", "appsink"};

CaptureFailure ConversionMissing(const std::string& missing) {
  return {CaptureError::kConversionMissing,
          "the GStreamer element " + missing + " is not installed (gstreamer1.0-plugins-base)"};
}

// Loads the conversion's plugins ahead, so that their first loading does not count against the
// device's timeout.
MaybeFailure LoadConversion() {
  for (const char* name : kConversion) {
    GstPluginFeature* feature = GST_PLUGIN_FEATURE(gst_element_factory_find(name));
    GstPluginFeature* loaded = feature ? gst_plugin_feature_load(feature) : nullptr;
    if (feature) gst_object_unref(feature);
    if (!loaded) return ConversionMissing(name);
    gst_object_unref(loaded);
  }
  return std::nullopt;
}

// Links an element's always pad to the next one's without asking for caps: negotiation comes
// with the first frame anyway, and the queries cost more than the rest of the building.
bool LinkOutput(GstElement* from, GstElement* to) {
  return gst_element_link_pads_full(from, "src", to, "sink", GST_PAD_LINK_CHECK_NOTHING);
}

// Makes an element of the conversion and hands it to the pipeline. A failed gst_bin_add frees
// the element, so nothing of it is used after one.
MaybeFailure AddConversionElement(GstElement* pipeline, const char* factory, GstElement*& added) {
  added = nullptr;
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) return ConversionMissing(factory);
  if (!gst_bin_add(GST_BIN(pipeline), element))
    return CaptureFailure{CaptureError::kConversionMissing, std::string("the pipeline refused its ") + factory};
  added = element;
  return std::nullopt;
}

}  // namespace

// What the caller's side and the pipeline's thread share. The thread owns the GStreamer objects;
// the caller touches the appsink and the bus only while the pipeline runs and it has not asked
// for the stop.
// How long a live source's frames keep flowing after a live waiter last asked: longer than the
// window may take for one frame, so that the frame it then takes is the newest.
constexpr milliseconds kLiveFlowHold{1000};

struct PipelineRun {
  enum class Phase { kStarting, kRunning, kFailed, kFinished };

  std::mutex mutex;
  std::condition_variable changed;
  Phase phase = Phase::kStarting;
  MaybeFailure startFailure;
  bool stopRequested = false;
  bool abandoned = false;
  std::string factory;
  GstElement* pipeline = nullptr;
  GstElement* sink = nullptr;  // owned by the pipeline
  // The video node a device property names, open while the pipeline lives.
  VideoDeviceNode device;
  // The Aravis camera looked for and found; its deadline is the start's.
  CameraLookup camera;
  GstElement* source = nullptr;  // owned by the pipeline
  // The gate at the source's pad: frames that may pass, the first one bringing the pipeline up.
  int allowance = 1;
  // A source that is not live has at most one frame on its way or waiting in the sink: a second
  // one would push the first out of the sink's one place, and that frame would be lost.
  std::uint64_t passed = 0;
  std::uint64_t pulled = 0;
  bool NothingOnItsWay() const { return passed == pulled; }
  // While a waiter on another thread (live viewing) keeps asking, a live source's every frame
  // passes and the sink keeps the newest.
  steady_clock::time_point openUntil{};
  bool stopping = false;
  bool live = true;

  // Gives the pipeline up, with the lock held: its thread frees it when its driver lets go.
  void Abandon() {
    if (abandoned || phase == Phase::kFinished) return;
    abandoned = true;
    ++abandonedPipelines;
    const std::lock_guard<std::mutex> lock(Stuck().mutex);
    ++Stuck().count[factory];
  }
};

namespace {

void ForgetAbandoned(PipelineRun& run) {
  --abandonedPipelines;
  StuckSources& stuck = Stuck();
  {
    const std::lock_guard<std::mutex> lock(stuck.mutex);
    if (--stuck.count[run.factory] <= 0) stuck.count.erase(run.factory);
  }
  stuck.changed.notify_all();
}

bool WaitUntilNoneStuck(const std::string& factory, steady_clock::time_point deadline) {
  StuckSources& stuck = Stuck();
  std::unique_lock<std::mutex> lock(stuck.mutex);
  return stuck.changed.wait_until(lock, deadline, [&] { return stuck.count.count(factory) == 0; });
}

GstPadProbeReturn GateFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
  PipelineRun& run = **static_cast<std::shared_ptr<PipelineRun>*>(data);
  std::unique_lock<std::mutex> lock(run.mutex);
  if (!run.live) run.changed.wait(lock, [&] { return run.allowance > 0 || run.stopping; });
  if (run.stopping) return GST_PAD_PROBE_DROP;
  if (run.allowance > 0) {
    --run.allowance;
    ++run.passed;
    return GST_PAD_PROBE_OK;
  }
  return run.live && steady_clock::now() < run.openUntil ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

void ReleaseRun(gpointer data) { delete static_cast<std::shared_ptr<PipelineRun>*>(data); }

MaybeFailure Build(const std::shared_ptr<PipelineRun>& run, const SourceDescription& description) {
  SourceDescription resolved;
  if (MaybeFailure failure = ResolveSourceDescription(description, run->device, run->camera, resolved)) return failure;
  GstElement* created = nullptr;
  if (MaybeFailure failure = CreateSourceElement(resolved, created)) return failure;
  ElementPtr source(GST_ELEMENT(gst_object_ref_sink(created)));
  run->live = GST_IS_BASE_SRC(source.get()) ? gst_base_src_is_live(GST_BASE_SRC(source.get())) : TRUE;

  ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("capture"))));
  ++livePipelines;
  g_object_weak_ref(G_OBJECT(pipeline.get()), OnPipelineFinalised, nullptr);
  // The source is held by a reference of its own, so a refusal here leaves it to that reference.
  if (!gst_bin_add(GST_BIN(pipeline.get()), source.get()))
    return CaptureFailure{CaptureError::kSourceNotLinkable, "the pipeline refused " + description.element};

  GstElement *convert = nullptr, *scale = nullptr, *filter = nullptr, *sink = nullptr;
  if (MaybeFailure failure = AddConversionElement(pipeline.get(), kConversion[0], convert)) return failure;
  if (MaybeFailure failure = AddConversionElement(pipeline.get(), kConversion[1], scale)) return failure;
  if (MaybeFailure failure = AddConversionElement(pipeline.get(), kConversion[2], filter)) return failure;
  if (MaybeFailure failure = AddConversionElement(pipeline.get(), kConversion[3], sink)) return failure;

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

  if (!LinkOutput(source.get(), convert))
    return CaptureFailure{CaptureError::kSourceNotLinkable,
                          "the output of " + description.element + " cannot be linked to videoconvert"};
  if (!LinkOutput(convert, scale) || !LinkOutput(scale, filter) || !LinkOutput(filter, sink))
    return CaptureFailure{CaptureError::kConversionMissing,
                          "videoconvert, videoscale, capsfilter and appsink cannot be linked"};

  GstPad* convertInput = gst_element_get_static_pad(convert, "sink");
  GstPad* sourceOutput = convertInput ? gst_pad_get_peer(convertInput) : nullptr;
  if (convertInput) gst_object_unref(convertInput);
  if (!sourceOutput)
    return CaptureFailure{CaptureError::kSourceNotLinkable, "the output pad of " + description.element + " is missing"};
  const gulong gate = gst_pad_add_probe(
      sourceOutput, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), GateFrame,
      new std::shared_ptr<PipelineRun>(run), ReleaseRun);
  gst_object_unref(sourceOutput);
  // Without the gate every frame would pass, ungrabbed.
  if (gate == 0)
    return CaptureFailure{CaptureError::kSourceNotLinkable,
                          "the output pad of " + description.element + " takes no probe"};

  run->sink = sink;
  run->source = source.get();
  run->pipeline = pipeline.release();
  return std::nullopt;
}

// Brings the pipeline to PLAYING; gives up when the caller has stopped waiting.
MaybeFailure Play(PipelineRun& run) {
  GstStateChangeReturn change = gst_element_set_state(run.pipeline, GST_STATE_PLAYING);
  while (change == GST_STATE_CHANGE_ASYNC) {
    if (MaybeFailure failure = TakeBusError(run.pipeline, CaptureError::kDeviceFailed)) return failure;
    {
      const std::lock_guard<std::mutex> lock(run.mutex);
      if (run.stopRequested) return CaptureFailure{CaptureError::kDeviceStartTimeout, "given up"};
    }
    change = gst_element_get_state(run.pipeline, nullptr, nullptr, Nanoseconds(kPollSlice));
  }
  MaybeFailure failure = TakeBusError(run.pipeline, CaptureError::kDeviceFailed);
  if (!failure && change == GST_STATE_CHANGE_FAILURE)
    failure = CaptureFailure{CaptureError::kDeviceFailed, "the device refused to start, giving no reason"};
  return failure;
}

// An Aravis camera found by discovery: the element opened that very device, and no other device
// answered to its name meanwhile. Another device answering explains more than a failed start
// does, so it is looked for after a failure too.
MaybeFailure CheckCamera(PipelineRun& run, MaybeFailure failure) {
  if (!run.camera.found) return failure;
  if (!failure) failure = CheckOpenedCamera(run.source, *run.camera.found);
  if (MaybeFailure shared = run.camera.discovery.CheckAnsweredAlone(run.camera.deadline)) return shared;
  return failure;
}

// The pipeline's thread: builds and starts it, keeps it running until the stop is asked for,
// then stops and frees it, however long the driver takes.
void RunPipeline(std::shared_ptr<PipelineRun> run, SourceDescription description) {
  MaybeFailure failure = Build(run, description);
  // A second device that answered already is refused before the camera is started at all.
  if (!failure && run->camera.found) failure = run->camera.discovery.CheckAnsweredSoFar();
  if (!failure) failure = Play(*run);
  failure = CheckCamera(*run, failure);
  {
    std::unique_lock<std::mutex> lock(run->mutex);
    run->startFailure = failure;
    run->phase = failure ? PipelineRun::Phase::kFailed : PipelineRun::Phase::kRunning;
    run->changed.notify_all();
    if (!failure) run->changed.wait(lock, [&] { return run->stopRequested; });
    // From now on the gate holds nothing back and lets nothing pass.
    run->stopping = true;
    run->changed.notify_all();
  }
  if (run->pipeline) {
    gst_element_set_state(run->pipeline, GST_STATE_NULL);
    gst_object_unref(run->pipeline);
    run->pipeline = nullptr;
  }
  const std::lock_guard<std::mutex> lock(run->mutex);
  run->phase = PipelineRun::Phase::kFinished;
  if (run->abandoned) ForgetAbandoned(*run);
  run->changed.notify_all();
}

}  // namespace

std::size_t CapturePipeline::LiveCount() { return livePipelines.load(); }
std::size_t CapturePipeline::AbandonedCount() { return abandonedPipelines.load(); }

CapturePipeline::CapturePipeline(std::shared_ptr<PipelineRun> run, milliseconds timeout)
    : run_(std::move(run)), timeout_(timeout) {}

MaybeFailure CapturePipeline::Start(const SourceDescription& source, milliseconds timeout,
                                    std::unique_ptr<CapturePipeline>& started,
                                    const std::optional<DiscoveredCamera>& expected) {
  started.reset();
  if (MaybeFailure failure = InitialiseGStreamer()) return failure;
  if (MaybeFailure failure = CheckSourceDescription(source)) return failure;

  if (MaybeFailure failure = LoadConversion()) return failure;

  const steady_clock::time_point deadline = steady_clock::now() + timeout;
  const std::string within = " within " + std::to_string(timeout.count()) + " ms";
  // A second pipeline would reach the same stuck driver; its first one may still let go in time.
  if (!WaitUntilNoneStuck(source.element, deadline))
    return CaptureFailure{CaptureError::kDeviceStillStuck,
                          "an earlier pipeline of " + source.element + " is still stuck and did not end" + within};

  auto run = std::make_shared<PipelineRun>();
  run->factory = source.element;
  run->camera.expected = expected;
  run->camera.deadline = deadline;
  try {
    std::thread(RunPipeline, run, source).detach();
  } catch (const std::system_error& error) {
    return CaptureFailure{CaptureError::kDeviceFailed, std::string("no thread for the pipeline: ") + error.what()};
  }

  std::unique_lock<std::mutex> lock(run->mutex);
  if (!run->changed.wait_until(lock, deadline, [&] { return run->phase != PipelineRun::Phase::kStarting; })) {
    run->stopRequested = true;
    run->Abandon();
    run->changed.notify_all();
    return CaptureFailure{CaptureError::kDeviceStartTimeout, source.element + " did not start" + within};
  }
  if (run->phase != PipelineRun::Phase::kRunning) {
    MaybeFailure failure = run->startFailure;
    if (!run->changed.wait_until(lock, deadline, [&] { return run->phase == PipelineRun::Phase::kFinished; }))
      run->Abandon();
    failure->description = source.element + ": " + failure->description;
    return failure;
  }
  started.reset(new CapturePipeline(run, timeout));
  return std::nullopt;
}

CapturePipeline::~CapturePipeline() {
  std::unique_lock<std::mutex> lock(run_->mutex);
  run_->stopRequested = true;
  run_->changed.notify_all();
  if (!run_->changed.wait_for(lock, timeout_, [&] { return run_->phase == PipelineRun::Phase::kFinished; }))
    run_->Abandon();
}

GstElement* CapturePipeline::Sink() const { return run_->sink; }

const std::optional<DiscoveredCamera>& CapturePipeline::Camera() const { return run_->camera.found; }

std::function<void()> CapturePipeline::FrameRequester() const {
  return [run = run_] {
    const std::lock_guard<std::mutex> lock(run->mutex);
    if (run->stopping) return;
    if (run->live) {
      run->openUntil = steady_clock::now() + kLiveFlowHold;
    } else if (run->allowance == 0 && run->NothingOnItsWay()) {
      run->allowance = 1;
    }
    run->changed.notify_all();
  };
}

MaybeFailure CapturePipeline::PullFrame(milliseconds timeout, const FrameTaker& take) {
  if (streamFailure_) return streamFailure_;
  const steady_clock::time_point deadline = steady_clock::now() + timeout;
  GstAppSink* appSink = GST_APP_SINK(run_->sink);
  bool live = true;
  bool flowing = false;
  {
    const std::lock_guard<std::mutex> lock(run_->mutex);
    live = run_->live;
    flowing = live && steady_clock::now() < run_->openUntil;
  }
  // A frame waiting from a source that is not live is as new as any, and so is a live source's
  // while its frames flow for a live waiter; any other frame of a live source is stale.
  SamplePtr sample;
  if (!live || flowing) sample.reset(gst_app_sink_try_pull_sample(appSink, 0));
  while (live && !flowing) {
    SamplePtr stale(gst_app_sink_try_pull_sample(appSink, 0));
    if (!stale) break;
  }
  // One frame may pass: the one this grab waits for, or, for a source that is not live and had
  // one waiting, the next grab's, made while nobody waits. A live source whose frames flow needs
  // none: its next frame comes anyway. A source that is not live gets one only when none is on
  // its way already (the first one, say, still going from the source to the sink).
  // The next grab's frame is let through only once this one is taken, so that the caller has
  // marked it taken before another can arrive.
  const auto allowOne = [this, live] {
    const std::lock_guard<std::mutex> lock(run_->mutex);
    if (!live && !run_->NothingOnItsWay()) return;
    run_->allowance = 1;
    run_->changed.notify_all();
  };
  struct AfterTaking {
    std::function<void()> then;
    ~AfterTaking() {
      if (then) then();
    }
  } afterTaking;
  if (!sample) allowOne();
  for (;;) {
    if (!sample) sample.reset(gst_app_sink_try_pull_sample(appSink, Nanoseconds(NextSlice(deadline))));
    if (sample && !live) {
      {
        const std::lock_guard<std::mutex> lock(run_->mutex);
        ++run_->pulled;
      }
      afterTaking.then = allowOne;
    }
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
    // An error explains an end that follows it, so it is looked for first.
    if ((streamFailure_ = TakeBusError(run_->pipeline, CaptureError::kStreamError))) return streamFailure_;
    if (gst_app_sink_is_eos(appSink))
      return CaptureFailure{CaptureError::kEndOfStream, "the source has ended; there is no new frame"};
    if (steady_clock::now() >= deadline)
      return CaptureFailure{CaptureError::kGrabTimeout,
                            "no new frame came within " + std::to_string(timeout.count()) + " ms"};
  }
}
