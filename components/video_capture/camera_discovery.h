#pragma once
// Choosing an Aravis camera by the name its discovery lists, never by an address: a camera-name
// that Aravis would take for a network address would send discovery packets wherever it points.
#include <string>
#include <string_view>

#include "components/video_capture/capture_error.h"

// True for every text the resolver reads as an IPv4 or IPv6 address, in any of its spellings.
bool IsNetworkAddress(std::string_view name);

// Runs Aravis's discovery on the station's interfaces and succeeds when it lists a camera whose
// id is exactly this name. Blocks for the discovery's own wait (about a second).
MaybeFailure FindDiscoveredCamera(const std::string& name);
