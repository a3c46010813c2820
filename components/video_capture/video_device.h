#pragma once
// The V4L2 video capture node a device property names, checked before GStreamer opens anything:
// the path must lead to a character device of the video4linux major whose driver reports video
// capture. The check opens the path with O_PATH first, which reaches no driver, so a serial line,
// a watchdog or any other device is never opened; only a video node is then opened, read-only and
// without blocking, to ask its capabilities. GStreamer is handed /proc/self/fd/N of that
// descriptor, which names the very node checked even if the path is swapped meanwhile.
#include <string>

#include "components/video_capture/capture_error.h"

class VideoDeviceNode {
 public:
  VideoDeviceNode() = default;
  VideoDeviceNode(const VideoDeviceNode&) = delete;
  VideoDeviceNode& operator=(const VideoDeviceNode&) = delete;
  ~VideoDeviceNode();

  // Checks and opens the node. Every refusal reads the same, so the message does not tell whether
  // an arbitrary path exists.
  MaybeFailure Open(const std::string& path);
  // The path to hand GStreamer while this object lives.
  std::string PathForGStreamer() const;

 private:
  int fd_ = -1;
};
