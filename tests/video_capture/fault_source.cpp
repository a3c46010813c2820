/*
 * Implements a GStreamer push source that hands out flat grey frames until its frame limit is
 * spent and then hangs or posts an error. ChangeState applies the start and stop delays, and
 * Create decides on each call between a frame, a fault and silence. When Create has to block it
 * does so in WaitForFlush, which Unlock ends from another thread through the flag, mutex and
 * condition held in the element. Two process-wide atomics carry an outage to the elements.
 */
#include "tests/video_capture/fault_source.h"

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <string>

#include "components/video_capture/capture_source.h"

namespace {

// GObject treats the start of this block as the parent instance, so parent must stay the first
// member. The two strings are owned here and freed in Finalize.
struct FaultSource {
  GstPushSrc parent;
  int startStallMs;
  int stopStallMs;
  int frames;
  int faultDelayMs;
  gchar* fault;
  gchar* location;
  int produced;
  int startedInEra;
  GMutex lock;
  GCond wake;
  gboolean flushing;
};

struct FaultSourceClass {
  GstPushSrcClass parent;
};

enum Property { kStartStall = 1, kStopStall, kFrames, kFault, kFaultDelay, kLocation };

GstElementClass* parentClass = nullptr;

// Each outage starts a new era; an element keeps the era it started in.
std::atomic<int> era{0};
std::atomic<bool> outage{false};

FaultSource* Self(gpointer object) { return reinterpret_cast<FaultSource*>(object); }

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* paramSpec) {
  FaultSource* self = Self(object);
  switch (id) {
    case kStartStall: self->startStallMs = g_value_get_int(value); break;
    case kStopStall: self->stopStallMs = g_value_get_int(value); break;
    case kFrames: self->frames = g_value_get_int(value); break;
    case kFaultDelay: self->faultDelayMs = g_value_get_int(value); break;
    case kFault:
      g_free(self->fault);
      self->fault = g_value_dup_string(value);
      break;
    case kLocation:
      g_free(self->location);
      self->location = g_value_dup_string(value);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, paramSpec);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* paramSpec) {
  FaultSource* self = Self(object);
  switch (id) {
    case kStartStall: g_value_set_int(value, self->startStallMs); break;
    case kStopStall: g_value_set_int(value, self->stopStallMs); break;
    case kFrames: g_value_set_int(value, self->frames); break;
    case kFaultDelay: g_value_set_int(value, self->faultDelayMs); break;
    case kFault: g_value_set_string(value, self->fault); break;
    case kLocation: g_value_set_string(value, self->location); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, paramSpec);
  }
}

void Finalize(GObject* object) {
  FaultSource* self = Self(object);
  g_free(self->fault);
  g_free(self->location);
  g_mutex_clear(&self->lock);
  g_cond_clear(&self->wake);
  G_OBJECT_CLASS(parentClass)->finalize(object);
}

// A driver call that takes its time and cannot be interrupted.
GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  FaultSource* self = Self(element);
  // The era is taken before the stall, so an outage that begins while the element sleeps already
  // makes it stale.
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) self->startedInEra = era.load();
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && self->startStallMs > 0)
    g_usleep(static_cast<gulong>(self->startStallMs) * 1000);
  // The sleep comes before the parent's handler, so the base class calls Unlock only once the
  // stall is over.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY && self->stopStallMs > 0)
    g_usleep(static_cast<gulong>(self->stopStallMs) * 1000);
  return parentClass->change_state(element, transition);
}

// Waits until flushing, or until the time given when it is not negative; true when flushing.
gboolean WaitForFlush(FaultSource* self, int milliseconds) {
  g_mutex_lock(&self->lock);
  // A fixed end keeps early wakeups from lengthening the wait: 250 ms gives now + 250000
  // microseconds. For a negative time the end is not used.
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(milliseconds) * G_TIME_SPAN_MILLISECOND;
  while (!self->flushing) {
    if (milliseconds < 0) {
      g_cond_wait(&self->wake, &self->lock);
    } else if (!g_cond_wait_until(&self->wake, &self->lock, end)) {
      break;
    }
  }
  const gboolean flushing = self->flushing;
  g_mutex_unlock(&self->lock);
  return flushing;
}

GstFlowReturn Create(GstPushSrc* source, GstBuffer** out) {
  FaultSource* self = Self(source);
  // An element started in era 0 stays silent once an outage has made the era 1, even when outage
  // is false again. The wait has no time limit: the end of the outage does not wake it, only a
  // flush does.
  if (outage.load() || self->startedInEra != era.load()) {
    WaitForFlush(self, -1);
    return GST_FLOW_FLUSHING;
  }
  // With frames = 2 the calls at produced 0 and 1 give frames and the third takes the fault; 0
  // faults on the first call and a negative value never does.
  if (self->frames >= 0 && self->produced >= self->frames) {
    if (std::string(self->fault ? self->fault : "") == "error") {
      // A stop during the delay wins, and then no error reaches the bus.
      if (WaitForFlush(self, self->faultDelayMs)) return GST_FLOW_FLUSHING;
      GST_ELEMENT_ERROR(self, RESOURCE, READ, ("the test camera failed"), (nullptr));
      return GST_FLOW_ERROR;
    }
    WaitForFlush(self, -1);
    return GST_FLOW_FLUSHING;
  }
  // One byte per pixel and a width divisible by 4, so the rows need no padding: 245760 bytes.
  constexpr gsize kBytes = 512 * 480;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBytes, nullptr);
  // The cast wraps for long runs: frame 215 is 40 + 215 = 255 and frame 216 is 0.
  gst_buffer_memset(buffer, 0, static_cast<guint8>(kFaultFrameBase + self->produced), kBytes);
  ++self->produced;
  *out = buffer;
  return GST_FLOW_OK;
}

// Called by the base class to stop a blocked Create. Setting the flag under the lock means a
// waiter cannot miss the wake between its test and its sleep.
gboolean Unlock(GstBaseSrc* source) {
  FaultSource* self = Self(source);
  g_mutex_lock(&self->lock);
  self->flushing = TRUE;
  g_cond_broadcast(&self->wake);
  g_mutex_unlock(&self->lock);
  return TRUE;
}

// Without this reset, waits after a restart would return at once.
gboolean UnlockStop(GstBaseSrc* source) {
  FaultSource* self = Self(source);
  g_mutex_lock(&self->lock);
  self->flushing = FALSE;
  g_mutex_unlock(&self->lock);
  return TRUE;
}

void ClassInit(gpointer klass, gpointer) {
  parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = SetProperty;
  objectClass->get_property = GetProperty;
  objectClass->finalize = Finalize;
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(objectClass, kStartStall,
                                  g_param_spec_int("start-stall-ms", "", "", 0, 600000, 0, flags));
  g_object_class_install_property(objectClass, kStopStall,
                                  g_param_spec_int("stop-stall-ms", "", "", 0, 600000, 0, flags));
  g_object_class_install_property(objectClass, kFrames, g_param_spec_int("frames", "", "", -1, G_MAXINT, -1, flags));
  g_object_class_install_property(objectClass, kFaultDelay,
                                  g_param_spec_int("fault-delay-ms", "", "", 0, 600000, 0, flags));
  g_object_class_install_property(objectClass, kFault, g_param_spec_string("fault", "", "", "hang", flags));
  g_object_class_install_property(objectClass, kLocation, g_param_spec_string("location", "", "", nullptr, flags));

  GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
  elementClass->change_state = ChangeState;
  gst_element_class_set_static_metadata(elementClass, "Tarnwell fault source", "Source/Video",
                                        "A test camera that stalls or fails on request", "Tarnwell");
  gst_element_class_add_pad_template(
      elementClass,
      gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                           gst_caps_from_string("video/x-raw,format=GRAY8,width=512,height=480,framerate=30/1")));
  GstBaseSrcClass* baseClass = GST_BASE_SRC_CLASS(klass);
  baseClass->unlock = Unlock;
  baseClass->unlock_stop = UnlockStop;
  GST_PUSH_SRC_CLASS(klass)->create = Create;
}

void InstanceInit(GTypeInstance* instance, gpointer) {
  FaultSource* self = Self(instance);
  // The defaults in the param specs are not applied to a new element, so the ones that differ from
  // zero are set here too; the rest rely on GObject's zero-filled memory.
  self->frames = -1;
  self->fault = g_strdup("hang");
  g_mutex_init(&self->lock);
  g_cond_init(&self->wake);
  gst_base_src_set_format(GST_BASE_SRC(instance), GST_FORMAT_TIME);
}

GType FaultSourceType() {
  static const GType type =
      g_type_register_static_simple(GST_TYPE_PUSH_SRC, "TarnwellFaultSrc", sizeof(FaultSourceClass), ClassInit,
                                    sizeof(FaultSource), InstanceInit, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

void RegisterFaultSource() {
  gst_init(nullptr, nullptr);
  gst_element_register(nullptr, "tarnwellfaultsrc", GST_RANK_NONE, FaultSourceType());
  AllowCaptureSource("tarnwellfaultsrc");
}

void SetFaultSourceOutage(bool out) {
  // Only the change from off to on opens a new era, so repeating true changes nothing. The era
  // moves before the flag: an element starting in between takes the new era and is held back by
  // the flag alone.
  if (out && !outage.load()) ++era;
  outage = out;
}
