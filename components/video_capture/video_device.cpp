/*
 * Turns a path into a held descriptor of a capturing V4L2 node, using two opens that must both
 * pass the same type check. fd_ changes only once everything has passed, so a refused Open leaves
 * an earlier node in place. PathForGStreamer names that descriptor, so it needs an Open that
 * succeeded.
 */
#include "components/video_capture/video_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "posix/file_descriptor.h"

namespace {

// The character-device major of video4linux (Documentation/admin-guide/devices.txt).
constexpr unsigned kVideo4LinuxMajor = 81;

using posix::FileDescriptor;

bool IsVideoNode(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && major(status.st_rdev) == kVideo4LinuxMajor;
}

bool CapturesVideo(int fd) {
  v4l2_capability capability{};
  int result = 0;
  do {
    result = ::ioctl(fd, VIDIOC_QUERYCAP, &capability);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return false;
  // device_caps describes the node opened, capabilities the whole physical device: judged by the
  // latter, a camera's metadata node would pass too.
  const std::uint32_t caps =
      (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
  return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

}  // namespace

VideoDeviceNode::~VideoDeviceNode() {
  if (fd_ >= 0) ::close(fd_);
}

MaybeFailure VideoDeviceNode::Open(const std::string& path) {
  const CaptureFailure refused{
      CaptureError::kNotVideoDevice,
      "the device " + QuoteShort(path, 256) + " is not a V4L2 video capture device that this user can open"};
  // c_str() ends at the first NUL, so a path holding one would open something other than its full
  // text.
  if (path.empty() || path.find('\0') != std::string::npos) return refused;
  const FileDescriptor located(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!located.valid() || !IsVideoNode(located.get())) return refused;
  // Reopening through /proc opens the node located, not whatever the path names by now.
  const std::string reopen = "/proc/self/fd/" + std::to_string(located.get());
  // An O_PATH descriptor takes no ioctl, so asking the capabilities needs this second open.
  FileDescriptor opened(::open(reopen.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!opened.valid() || !IsVideoNode(opened.get()) || !CapturesVideo(opened.get())) return refused;
  if (fd_ >= 0) ::close(fd_);
  fd_ = opened.release();
  return std::nullopt;
}

std::string VideoDeviceNode::PathForGStreamer() const { return "/proc/self/fd/" + std::to_string(fd_); }
