#pragma once
// The source of a settings file: one camera source element with its properties, written as
//   v4l2src device=/dev/video0 io-mode=mmap
//   aravissrc camera-name="Vendor Model 1234" exposure=8000
// The text is split here and checked against the allow-list and the element's own property types
// before anything is created; it is never handed to GStreamer's pipeline parser.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/video_capture/camera_discovery.h"
#include "components/video_capture/capture_error.h"
#include "components/video_capture/video_device.h"

typedef struct _GstElement GstElement;

struct SourceProperty {
  std::string name;
  std::string value;  // without its quotes and escapes
};

struct SourceDescription {
  std::string element;  // the factory name
  std::vector<SourceProperty> properties;
};

// Splits the text: the element's name, then name=value pairs separated by blanks; a value may be
// in double quotes, where \" and \\ stand for " and \. Refuses links, bins, pad references,
// child properties and every character the pipeline syntax gives a meaning to. Needs no GStreamer.
MaybeFailure ParseSourceDescription(std::string_view text, SourceDescription& parsed);

// Checks that the element is installed, is an allowed camera source and no bin, and that every
// property exists, can be set, takes a plain value (number, boolean, text, enumeration, flags)
// that is valid for it and within its bounds, and names no file, address or element name;
// aravissrc's features must be allowed imaging features (camera_features.h). Loads the element's plugin; creates no
// element. GStreamer must be initialised.
MaybeFailure CheckSourceDescription(const SourceDescription& source);

// What the element is handed, from a checked description: a device property becomes the video
// node checked and opened here (node keeps it open; v4l2src's default /dev/video0 is checked as
// well); aravissrc's camera is the one device that answers to its camera-name (any camera without
// one), found by camera.discovery and handed over by its address; for a reopen, only the camera
// given as expected. The buffer count of aravissrc and dc1394src is bounded when the file does not
// set it. May block in a driver or on the network, so it runs on the pipeline's thread, within
// the timeout.
MaybeFailure ResolveSourceDescription(const SourceDescription& source, VideoDeviceNode& node, CameraLookup& camera,
                                      SourceDescription& resolved);

// Creates the element and sets its properties; the description has passed the check and is resolved. The result
// is floating, as gst_element_factory_make gives it.
MaybeFailure CreateSourceElement(const SourceDescription& source, GstElement*& created);

// The bounded properties, each with its bounds ("1 to 4"), for the README's bounds table.
std::vector<std::pair<std::string, std::string>> DescribePropertyBounds();

// The camera sources a settings file may name: V4L2 cameras and capture boards, GenICam cameras
// through Aravis, IIDC (FireWire) cameras, libcamera cameras, and the test pattern.
std::vector<std::string> AllowedCaptureSources();
// Adds an element to the allow-list for this process: for a program or a test binary that
// registers a source element of its own. A settings file cannot reach it.
void AllowCaptureSource(const std::string& factory);
