#pragma once
// Where the MQTT publisher connects: mqtt://HOST[:PORT] (port 1883) or mqtts://HOST[:PORT] (TLS,
// port 8883); an IPv6 address in brackets, mqtt://[::1]:1883.
#include <optional>
#include <string>
#include <string_view>

struct MqttBroker {
  std::string host;
  int port = 1883;
  bool tls = false;
};

// Nothing, with why in error, for a text that is not such an address (a user name or a path in it
// included: credentials come from their file only).
std::optional<MqttBroker> ParseMqttBroker(std::string_view url, std::string& error);

// The station's name as a topic level: not empty, no '/', '+' or '#', at most 100 bytes, and
// printable UTF-8 (a tab, a newline or a byte that is no UTF-8 would stop the broker's session
// and garble every log that shows it).
bool IsStationName(std::string_view station);

// Well-formed UTF-8 (no overlong form, surrogate or code point above U+10FFFF) without a control
// character (C0, DEL, C1).
bool IsPrintableUtf8(std::string_view text);
