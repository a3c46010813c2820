/*
 * Splits an option's text into address and port, or into a list of peers, and accepts an address
 * only if NormalisedAddress gives something for it. The normalised form serves as a test alone:
 * what is stored is the text as written. ParseListenAddress sets its result only on success, while
 * ParsePeerList keeps the peers it appended before a wrong one.
 */
#include "options/listen_address.h"

#include <charconv>

#include "line/numeric_address.h"

namespace {

// The address as a reason may show it.
std::string Shown(const std::string& address, bool quote) { return quote ? "\"" + address + "\"" : "the address"; }

}  // namespace

bool ParseListenAddress(std::string_view value, std::string_view option, bool quote, ListenAddress& listen,
                        std::string& error) {
  const std::string name(option);
  ListenAddress parsed;
  std::string_view port = value;
  if (value.starts_with('[')) {
    const std::size_t close = value.find("]:");
    if (close == std::string_view::npos) {
      error = name + ": an IPv6 address is written [ADDRESS]:PORT";
      return false;
    }
    // For "[::1]:502" close is 4, so the address is the three characters from 1, "::1", and the
    // port starts at 6.
    parsed.address = std::string(value.substr(1, close - 1));
    port = value.substr(close + 2);
  } else if (const std::size_t colon = value.rfind(':'); colon != std::string_view::npos) {
    parsed.address = std::string(value.substr(0, colon));
    port = value.substr(colon + 1);
  }
  if (NormalisedAddress(parsed.address).empty()) {
    error = name + ": " + Shown(parsed.address, quote) + " is not a numeric IP address";
    return false;
  }
  const auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), parsed.port);
  // std::from_chars stops at the first character that is no digit, so "502x" is caught by
  // comparing end; an empty or overflowing port sets failure.
  if (failure != std::errc() || end != port.data() + port.size() || parsed.port < 1 || parsed.port > 65535) {
    error = name + ": the port must be a number from 1 to 65535";
    return false;
  }
  listen = parsed;
  return true;
}

bool ParsePeerList(std::string_view value, std::string_view option, bool quote, std::vector<std::string>& peers,
                   std::string& error) {
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string peer(value.substr(0, comma));
    if (NormalisedAddress(peer).empty()) {
      error = std::string(option) + ": " + Shown(peer, quote) + " is not a numeric IP address";
      return false;
    }
    peers.push_back(peer);
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}
