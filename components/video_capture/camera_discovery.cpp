/*
 * Looks for a camera by broadcasting a discovery command on the IPv4 interfaces and listing the
 * attached USB devices, then keeps the answers to tell whether the name is shared. Find must run
 * first: it resets the state, and on success leaves the sockets open and sets found_ and foundAt_.
 * CheckAnsweredSoFar and CheckAnsweredAlone go on filling answers_ from those sockets and compare
 * it with found_; after a failed Find they pass without looking. CheckOpenedCamera stands apart
 * and compares the device the element opened with the one found.
 */
#include "components/video_capture/camera_discovery.h"

#include <arpa/inet.h>
#include <arv.h>
#include <gst/gst.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "components/runtime/system_error_text.h"

namespace {

using Clock = CameraDiscovery::Clock;

// GigE Vision's control protocol: a discovery command broadcast to its port, and the answer of
// each device, its bootstrap registers' identity block.
constexpr std::uint16_t kControlPort = 3956;
// ReadAnswers takes only packets whose bytes 6 and 7 are 0xff 0xff, the two bytes this command
// ends with; a change to them here needs the same change there.
constexpr std::array<unsigned char, 8> kDiscoveryCommand = {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0xff, 0xff};
constexpr std::size_t kHeaderSize = 8;
constexpr std::uint16_t kDiscoveryAnswer = 0x0003;
// The last field ends exactly here: 0xe8 + 16 = 0xf8. A packet of at least 8 + 248 = 256 bytes
// therefore covers every offset below, and Field, MacText and AddressText do no bounds check of
// their own.
constexpr std::size_t kIdentitySize = 0xf8;
constexpr std::size_t kMacOffset = 0x0a;
constexpr std::size_t kAddressOffset = 0x24;
constexpr std::size_t kVendorOffset = 0x48, kVendorSize = 32;
constexpr std::size_t kModelOffset = 0x68, kModelSize = 32;
constexpr std::size_t kSerialOffset = 0xd8, kSerialSize = 16;
constexpr std::size_t kUserNameOffset = 0xe8, kUserNameSize = 16;
// More devices than any station's network holds: answers past it are dropped.
constexpr std::size_t kMaxAnswers = 256;
// The device's MAC in its bootstrap registers, high 16 bits and low 32 bits.
constexpr guint64 kMacHighRegister = 0x0008, kMacLowRegister = 0x000c;

// A text field of the identity block: up to its first NUL, control characters taken out as Aravis
// takes them out of a device's id.
std::string Field(const unsigned char* identity, std::size_t offset, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size && identity[offset + i] != 0; ++i)
    if (identity[offset + i] >= 0x20) text.push_back(static_cast<char>(identity[offset + i]));
  return text;
}

std::string MacText(const unsigned char bytes[6]) {
  // Six pairs of digits, five colons and the NUL make 18. CheckOpenedCamera formats the registers
  // with this function too, so that SameDevice can compare MACs as text.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                bytes[5]);
  return text;
}

std::string AddressText(const unsigned char bytes[4]) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, bytes, text, sizeof text);
  return text;
}

// The USB3 Vision interface of Aravis is one object of the process; its list is refreshed here
// only, one look at a time.
std::mutex usbListMutex;

std::string Milliseconds(std::chrono::milliseconds wait) { return std::to_string(wait.count()) + " ms"; }

}  // namespace

bool IsNetworkAddress(std::string_view name) {
  // The C functions need a NUL-terminated copy. inet_aton also takes short spellings such as
  // 127.1, which inet_pton would refuse.
  const std::string text(name);
  in_addr v4{};
  in6_addr v6{};
  return ::inet_aton(text.c_str(), &v4) != 0 || ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

std::string DiscoveredCamera::Where() const {
  return protocol == Protocol::kGigEVision ? address + " (MAC " + hardware + ")"
                                           : "USB " + address + " (" + hardware + ")";
}

CameraDiscovery::~CameraDiscovery() { Close(); }

// answers_ and found_ stay, so OtherAnswer can still judge after the sockets are gone.
void CameraDiscovery::Close() { sockets_.clear(); }

// One socket on each IPv4 interface, as Aravis's discovery does, each sending the command to the
// local broadcast address, or to its interface's own broadcast address where that is refused.
void CameraDiscovery::Send() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, ::freeifaddrs);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP) ||
        (entry->ifa_flags & IFF_POINTOPOINT))
      continue;
    posix::FileDescriptor descriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!descriptor.valid()) continue;
    const int socket = descriptor.get();
    sockets_.push_back(std::move(descriptor));
    sockaddr_in local = *reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // Port 0 lets the system pick a free one. Binding to the interface's own address gives the
    // command that source address, to which the devices answer.
    local.sin_port = 0;
    const int on = 1;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
      continue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kControlPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (::sendto(socket, kDiscoveryCommand.data(), kDiscoveryCommand.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) >= 0)
      continue;
    if ((entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr) {
      to.sin_addr = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr;
      if (::sendto(socket, kDiscoveryCommand.data(), kDiscoveryCommand.size(), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0)
        continue;
    }
    // Each refusal overwrites the one before, and the text is set even when other interfaces sent
    // the command.
    sendTrouble_ = "discovery could not be sent on " + std::string(entry->ifa_name) + ": " + SystemErrorText(errno);
  }
}

// Waits until an answer came or the time is up, then reads every answer waiting.
void CameraDiscovery::ReadAnswers(Clock::time_point until) {
  std::vector<pollfd> polled;
  for (const posix::FileDescriptor& socket : sockets_) polled.push_back({socket.get(), POLLIN, 0});
  // Rounded up: 0.3 ms left becomes 1 ms, where rounding down would give 0 and make the callers'
  // loops spin until the time is up.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  // Without sockets the time is slept through, because Find and CheckAnsweredAlone loop until
  // their time is up and rely on this call to wait.
  if (polled.empty()) {
    if (left.count() > 0) ::poll(nullptr, 0, static_cast<int>(left.count()));
    return;
  }
  // poll takes a negative timeout as endless, so a time already past becomes 0: one look without
  // waiting, as CheckAnsweredSoFar uses it. A timeout or an interruption returns with nothing
  // read.
  if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return;
  for (const pollfd& socket : polled) {
    unsigned char packet[1024];
    // A flood of packets cannot hold the look past its time: the callers look at the clock again.
    for (int read = 0; read < 1024; ++read) {
      const ssize_t size = ::recv(socket.fd, packet, sizeof packet, MSG_DONTWAIT);
      if (size < 0 && errno == EINTR) continue;
      if (size < 0) break;
      if (static_cast<std::size_t>(size) < kHeaderSize + kIdentitySize) continue;
      if (((packet[2] << 8) | packet[3]) != kDiscoveryAnswer || packet[6] != 0xff || packet[7] != 0xff) continue;
      const unsigned char* identity = packet + kHeaderSize;
      Answer answer;
      answer.camera.protocol = DiscoveredCamera::Protocol::kGigEVision;
      answer.camera.address = AddressText(identity + kAddressOffset);
      answer.camera.hardware = MacText(identity + kMacOffset);
      const std::string vendor = Field(identity, kVendorOffset, kVendorSize);
      std::string serial = Field(identity, kSerialOffset, kSerialSize);
      if (serial.empty()) serial = answer.camera.hardware;
      answer.camera.id = vendor + "-" + Field(identity, kModelOffset, kModelSize) + "-" + serial;
      // AnswersToName matches any of these, while Find without an expected camera picks by id
      // alone. A device V, M, 12 answers to V-M-12, V-12 and its MAC; another device with the user
      // name V-M-12 counts as a second answer to that id.
      answer.names = {answer.camera.id, vendor + "-" + serial, answer.camera.hardware};
      if (std::string user = Field(identity, kUserNameOffset, kUserNameSize); !user.empty())
        answer.names.push_back(user);
      // A device that answers on two interfaces is one device; a flood of answers is not kept.
      if (answers_.size() < kMaxAnswers && std::none_of(answers_.begin(), answers_.end(), [&](const Answer& earlier) {
            return earlier.camera.SameDevice(answer.camera);
          }))
        answers_.push_back(std::move(answer));
    }
  }
}

void CameraDiscovery::ListUsbCameras() {
  // Held until the function returns, because the id strings belong to the Aravis list and last
  // only until its next refresh.
  const std::lock_guard<std::mutex> lock(usbListMutex);
  ArvInterface* usb = arv_uv_interface_get_instance();
  if (!usb) return;
  arv_interface_update_device_list(usb);
  for (unsigned i = 0; i < arv_interface_get_n_devices(usb); ++i) {
    const char* id = arv_interface_get_device_id(usb, i);
    if (!id) continue;
    const char* address = arv_interface_get_device_address(usb, i);
    const char* physical = arv_interface_get_device_physical_id(usb, i);
    Answer answer;
    answer.camera = {DiscoveredCamera::Protocol::kUsb3Vision, id, address ? address : "", physical ? physical : ""};
    answer.names = {answer.camera.id};
    answers_.push_back(std::move(answer));
  }
}

bool CameraDiscovery::AnswersToName(const Answer& answer) const {
  return name_.empty() || std::find(answer.names.begin(), answer.names.end(), name_) != answer.names.end();
}

MaybeFailure CameraDiscovery::Find(const std::string& name, const std::optional<DiscoveredCamera>& expected,
                                   Clock::time_point deadline, DiscoveredCamera& found) {
  Close();
  name_ = name;
  sendTrouble_.clear();
  answers_.clear();
  found_.reset();
  const Clock::time_point start = Clock::now();
  Send();
  ListUsbCameras();
  // The clock started before sending and listing, so their time counts towards the wait. A
  // deadline 400 ms after the start ends the look at 400 ms, a distant one at 1000 ms.
  const Clock::time_point until = std::min(deadline, start + kAnswerWait);
  // With a camera expected, another device's answer is waited past for a while: the expected one
  // may answer next.
  std::optional<Clock::time_point> otherSince;
  // The answers are judged before the clock, so those that came in the last wait, and the USB
  // devices of a look already out of time, still count.
  for (;;) {
    for (const Answer& answer : answers_) {
      if (!AnswersToName(answer)) continue;
      // With a camera expected, being the same device decides. Without one, a given name must be
      // the id: a match by MAC or user name chooses nothing here, though the later checks count it
      // as a second device.
      const bool chosen = expected ? answer.camera.SameDevice(*expected) : name_.empty() || answer.camera.id == name_;
      if (chosen) {
        found = answer.camera;
        // The one way out that leaves the sockets open, for the two checks after Find. foundAt_
        // starts the time CheckAnsweredAlone waits out.
        found_ = found;
        foundAt_ = Clock::now();
        return std::nullopt;
      }
      if (!otherSince) otherSince = Clock::now();
    }
    const Clock::time_point now = Clock::now();
    // Another device seen at 200 ms ends the look at 300 ms, one seen at 950 ms at 1000 ms. Tested
    // before the plain timeout below, so that a different device in the expected one's place is
    // reported as kCameraChanged, not as kDeviceFailed.
    if (expected && otherSince && now >= std::min(until, *otherSince + kOthersWait)) {
      std::string instead;
      for (const Answer& answer : answers_)
        if (AnswersToName(answer)) instead += (instead.empty() ? "" : ", ") + answer.camera.Where();
      Close();
      return CaptureFailure{CaptureError::kCameraChanged, "the camera first opened as " + QuoteShort(name_) + " at " +
                                                              expected->Where() + " does not answer; " + instead +
                                                              " answers to that name instead and is not used"};
    }
    if (now >= until) break;
    ReadAnswers(otherSince && expected ? std::min(until, *otherSince + kOthersWait) : until);
  }
  // Answers are listed whatever their name, which helps with a mistyped one. The length is tested
  // before adding, so the text can pass 200: 199 characters, a separator of 2 and a quoted id of
  // 45 make 246.
  std::string listed;
  for (const Answer& answer : answers_)
    if (listed.size() < 200) listed += (listed.empty() ? "" : ", ") + QuoteShort(answer.camera.id);
  Close();
  const std::string waited = Milliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(until - start));
  if (expected)
    return CaptureFailure{CaptureError::kDeviceFailed, "the camera first opened as " + QuoteShort(name_) + " at " +
                                                           expected->Where() + " did not answer within " + waited};
  return CaptureFailure{CaptureError::kDeviceFailed,
                        (name_.empty() ? std::string("no camera") : "no camera named " + QuoteShort(name_)) +
                            " answered discovery within " + waited +
                            " (found: " + (listed.empty() ? std::string("none") : listed) + ")" +
                            (sendTrouble_.empty() ? "" : "; " + sendTrouble_)};
}

MaybeFailure CameraDiscovery::CheckAnsweredSoFar() {
  if (!found_ || sockets_.empty()) return std::nullopt;
  ReadAnswers(Clock::now());
  return OtherAnswer();
}

MaybeFailure CameraDiscovery::CheckAnsweredAlone(Clock::time_point deadline) {
  if (!found_) return std::nullopt;
  const Clock::time_point until = std::min(deadline, foundAt_ + kOthersWait);
  // Reads at least once, even when the opening outlasted the 100 ms: answers that came meanwhile
  // wait in the sockets. An opening of 30 ms leaves about 70 ms to wait, one of 300 ms none.
  do {
    ReadAnswers(until);
  } while (Clock::now() < until);
  Close();
  return OtherAnswer();
}

// found_ must be set; both callers test it first. USB answers count as well, so with an empty name
// a USB and a network camera together are refused.
MaybeFailure CameraDiscovery::OtherAnswer() const {
  std::string others;
  for (const Answer& answer : answers_)
    if (AnswersToName(answer) && !answer.camera.SameDevice(*found_))
      others += (others.empty() ? "" : ", ") + answer.camera.Where() + " " + QuoteShort(answer.camera.id);
  if (others.empty()) return std::nullopt;
  const std::string named = name_.empty()
                                ? std::string("no camera-name is given, and more than one camera answers")
                                : "the camera-name " + QuoteShort(name_) + " is answered by more than one device";
  return CaptureFailure{CaptureError::kCameraNameShared,
                        named + ": " + found_->Where() + " and " + others +
                            "; none is used. Give the camera a name of its own (its user-defined name) or "
                            "take the other device off the network"};
}

MaybeFailure CheckOpenedCamera(GstElement* source, const DiscoveredCamera& found) {
  if (found.protocol != DiscoveredCamera::Protocol::kGigEVision) return std::nullopt;
  ArvCamera* camera = nullptr;
  // g_object_get gives a new reference, released by the one g_object_unref at the end; a return
  // added after the null check would leak it.
  g_object_get(source, "camera", &camera, nullptr);
  if (!camera) return CaptureFailure{CaptureError::kDeviceFailed, "aravissrc opened no camera"};
  ArvDevice* device = arv_camera_get_device(camera);
  MaybeFailure failure;
  if (!ARV_IS_GV_DEVICE(device)) {
    failure =
        CaptureFailure{CaptureError::kCameraChanged, "aravissrc opened a camera that is not a GigE Vision camera"};
  } else {
    std::string address;
    if (GSocketAddress* socketAddress = arv_gv_device_get_device_address(ARV_GV_DEVICE(device))) {
      gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(socketAddress)));
      address = text ? text : "";
      g_free(text);
    }
    guint32 high = 0, low = 0;
    GError* error = nullptr;
    // The second register is read only if the first succeeded, so error is still null for each
    // call, as GLib requires.
    if (!arv_device_read_register(device, kMacHighRegister, &high, &error) ||
        !arv_device_read_register(device, kMacLowRegister, &low, &error)) {
      failure =
          CaptureFailure{CaptureError::kDeviceFailed, std::string("the MAC of the camera opened cannot be read: ") +
                                                          (error ? error->message : "no reason given")};
    } else {
      // The casts keep the low byte: high 0x0000a1b2 and low 0xc3d4e5f6 give a1 b2 c3 d4 e5 f6.
      const unsigned char mac[6] = {static_cast<unsigned char>(high >> 8), static_cast<unsigned char>(high),
                                    static_cast<unsigned char>(low >> 24), static_cast<unsigned char>(low >> 16),
                                    static_cast<unsigned char>(low >> 8),  static_cast<unsigned char>(low)};
      // A copy, so that protocol and id agree and SameDevice turns on address and MAC alone.
      DiscoveredCamera opened = found;
      opened.address = address;
      opened.hardware = MacText(mac);
      if (!opened.SameDevice(found))
        failure = CaptureFailure{CaptureError::kCameraChanged, "aravissrc opened the camera at " + opened.Where() +
                                                                   ", not the one that answered, " + found.Where()};
    }
    if (error) g_error_free(error);
  }
  g_object_unref(camera);
  return failure;
}
