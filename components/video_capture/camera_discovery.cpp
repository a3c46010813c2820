/*
 * Matches a camera name against the ids of a fresh discovery, and on failure tells the operator
 * which ids were found.
 */
#include "components/video_capture/camera_discovery.h"

#include <arpa/inet.h>
#include <arv.h>
#include <netinet/in.h>

bool IsNetworkAddress(std::string_view name) {
  const std::string text(name);
  in_addr v4{};
  in6_addr v6{};
  // inet_aton also takes short forms, such as the bare number 1, which inet_pton refuses.
  return ::inet_aton(text.c_str(), &v4) != 0 || ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

MaybeFailure FindDiscoveredCamera(const std::string& name) {
  arv_update_device_list();
  const unsigned count = arv_get_n_devices();
  std::string listed;
  for (unsigned i = 0; i < count; ++i) {
    const char* id = arv_get_device_id(i);
    if (!id) continue;
    if (name == id && !IsNetworkAddress(id)) return std::nullopt;
    // Past 200 characters no further id is added to the message, but the search goes on.
    if (listed.size() < 200) listed += (listed.empty() ? "" : ", ") + QuoteShort(id);
  }
  return CaptureFailure{CaptureError::kDeviceFailed,
                        "no camera named " + QuoteShort(name) +
                            " was found by discovery (found: " + (listed.empty() ? std::string("none") : listed) + ")"};
}
