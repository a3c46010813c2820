#pragma once
// Choosing an Aravis camera by the name its discovery lists, never by an address a file names: a
// camera-name that Aravis would take for a network address would send packets wherever it points.
//
// The capture runs the discovery itself instead of leaving the name to Aravis, which takes the
// first device that answers to it: another user's simulator or any device on the network that
// answers with the same id would be opened as readily as the camera. Here the camera is the one
// device that answers to the name; it is handed to aravissrc by the address it answered from, and
// a reopen accepts only that same device (address and MAC).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/video_capture/capture_error.h"
#include "posix/file_descriptor.h"

typedef struct _GstElement GstElement;

// True for every text the resolver reads as an IPv4 or IPv6 address, in any of its spellings.
bool IsNetworkAddress(std::string_view name);

// One camera as it answered discovery.
struct DiscoveredCamera {
  enum class Protocol { kGigEVision, kUsb3Vision };
  Protocol protocol = Protocol::kGigEVision;
  std::string id;        // vendor-model-serial, as Aravis lists it
  std::string address;   // GigE Vision: its IPv4 address; USB3 Vision: its bus address
  std::string hardware;  // GigE Vision: its MAC; USB3 Vision: its physical id

  // GigE Vision: the same address and MAC. USB3 Vision: the same id and physical id; its bus
  // address changes when it is plugged in again.
  bool SameDevice(const DiscoveredCamera& other) const {
    return protocol == other.protocol && hardware == other.hardware &&
           (protocol == Protocol::kGigEVision ? address == other.address : id == other.id);
  }
  // Where it is, for messages: "127.0.0.2 (MAC 00:00:00:00:00:00)".
  std::string Where() const;
  // What aravissrc's camera-name is set to so that it opens this very device and no lookup runs.
  std::string NameForAravis() const { return protocol == Protocol::kGigEVision ? address : id; }
};

// One look for the camera that answers to a name: GigE Vision discovery on the station's IPv4
// interfaces and the USB3 Vision devices attached. The look stops as soon as the camera answered;
// it goes on listening while the camera opens, and the check afterwards refuses the name when a
// second device answered to it as well.
class CameraDiscovery {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a camera may take to answer, as long as Aravis's own discovery waits.
  static constexpr std::chrono::milliseconds kAnswerWait{1000};
  // How long after the camera's answer another device's answer still counts; the camera's opening
  // runs meanwhile, so this costs nothing unless the opening is quicker.
  static constexpr std::chrono::milliseconds kOthersWait{100};

  CameraDiscovery() = default;
  CameraDiscovery(const CameraDiscovery&) = delete;
  CameraDiscovery& operator=(const CameraDiscovery&) = delete;
  ~CameraDiscovery();

  // Finds the camera whose id is the name (with an empty name, any camera). With expected given
  // (a reopen), only that device is accepted: another device answering alone is refused. Waits
  // until the deadline at most, and kAnswerWait.
  MaybeFailure Find(const std::string& name, const std::optional<DiscoveredCamera>& expected,
                    Clock::time_point deadline, DiscoveredCamera& found);
  // After Find, without waiting: fails when another device has answered to the name by now, so
  // that the camera is not even started (on one network, devices answer within a millisecond).
  MaybeFailure CheckAnsweredSoFar();
  // After Find: waits out kOthersWait from the camera's answer (the deadline at most) and fails
  // when another device answered to the name. Ends the look.
  MaybeFailure CheckAnsweredAlone(Clock::time_point deadline);

 private:
  struct Answer {
    DiscoveredCamera camera;
    std::vector<std::string> names;  // its id and the other names Aravis would open it by
  };
  void Send();
  void ReadAnswers(Clock::time_point until);
  void ListUsbCameras();
  bool AnswersToName(const Answer& answer) const;
  MaybeFailure OtherAnswer() const;
  void Close();

  std::string name_;
  // Why discovery went out on no interface, for the message when no camera answered.
  std::string sendTrouble_;
  std::vector<posix::FileDescriptor> sockets_;
  std::vector<Answer> answers_;
  std::optional<DiscoveredCamera> found_;
  Clock::time_point foundAt_{};
};

// What opening an Aravis camera carries between its steps on the pipeline's thread.
struct CameraLookup {
  std::optional<DiscoveredCamera> expected;  // for a reopen: the camera first opened
  std::optional<DiscoveredCamera> found;
  CameraDiscovery discovery;
  CameraDiscovery::Clock::time_point deadline;
};

// Checks that the camera aravissrc opened is the one found: its address and, read from its own
// registers, its MAC. GigE Vision only; a USB3 Vision camera is opened by its id.
MaybeFailure CheckOpenedCamera(GstElement* source, const DiscoveredCamera& found);
