/*
 * Turns a broker URL into host, port and TLS flag, and checks text meant for MQTT topics.
 * ParseMqttBroker takes off the scheme, splits host from port and then checks both; the first
 * fault fills error and returns nothing, while success leaves error untouched. IsStationName
 * relies on IsPrintableUtf8, which decodes one code point at a time. No state is kept between
 * calls.
 */
#include "line/mqtt_broker.h"

#include <charconv>

namespace {

constexpr std::string_view kPlain = "mqtt://";
constexpr std::string_view kTls = "mqtts://";
constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;
constexpr std::size_t kMaxStationBytes = 100;

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

std::optional<int> PortOf(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first non-digit, so "1883x" leaves end short of the text; an empty
  // text is an error, and 70000 parses but fails the range.
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::optional<MqttBroker> ParseMqttBroker(std::string_view url, std::string& error) {
  MqttBroker broker;
  if (url.starts_with(kTls)) {
    broker.tls = true;
    broker.port = kTlsPort;
    url.remove_prefix(kTls.size());
  } else if (url.starts_with(kPlain)) {
    broker.port = kPlainPort;
    url.remove_prefix(kPlain.size());
  } else {
    error = "the broker must be given as mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    return std::nullopt;
  }
  // Only one slash is dropped; a second one stays and fails the host or port check.
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string_view host = url;
  std::optional<std::string_view> port;
  if (url.starts_with('[')) {
    const std::size_t close = url.find(']');
    if (close == std::string_view::npos) {
      error = "the broker's IPv6 address has no closing ']'";
      return std::nullopt;
    }
    // For "[::1]:1883" close is 4, so host is "::1" and rest is ":1883".
    host = url.substr(1, close - 1);
    const std::string_view rest = url.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      error = "the broker's address is followed by something other than a port";
      return std::nullopt;
    }
    // A colon with nothing after it sets an empty port, which is refused below instead of falling
    // back to the default.
    if (!rest.empty()) port = rest.substr(1);
  } else if (const std::size_t colon = url.rfind(':'); colon != std::string_view::npos) {
    // Split at the last colon: an IPv6 address without brackets keeps a colon in host and is
    // refused below.
    host = url.substr(0, colon);
    port = url.substr(colon + 1);
  }
  const bool bracketed = url.starts_with('[');
  for (const char c : host) {
    if (!IsHostCharacter(c) && !(bracketed && c == ':')) {
      error = "the broker's host may hold letters, digits, '-', '.' and '_' only (no user name, path or query)";
      return std::nullopt;
    }
  }
  if (host.empty()) {
    error = "the broker's host is missing";
    return std::nullopt;
  }
  if (port) {
    const std::optional<int> number = PortOf(*port);
    if (!number) {
      error = "the broker's port must be a number from 1 to 65535";
      return std::nullopt;
    }
    broker.port = *number;
  }
  broker.host = host;
  return broker;
}

bool IsStationName(std::string_view station) {
  if (station.empty() || station.size() > kMaxStationBytes) return false;
  return station.find_first_of("/+#") == std::string_view::npos && IsPrintableUtf8(station);
}

bool IsPrintableUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      length = 1, point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, point = lead & 0x07;
    } else {
      return false;
    }
    // Checked before the loop reads on, so a sequence cut short never reads past the text.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
      point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // Two-byte forms need no test here, as leads C0 and C1 are already refused.
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    const bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
    if (overlong || surrogate || point > 0x10FFFF || control) return false;
    i += length;
  }
  return true;
}
