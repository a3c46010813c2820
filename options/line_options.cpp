#include "options/line_options.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <stdexcept>

namespace {

bool IsNumericAddress(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool IsPort(std::string_view text) {
  int port = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), port);
  return failure == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

// The address as a reason may show it.
std::string Shown(const std::string& address, bool quote) { return quote ? "\"" + address + "\"" : "the address"; }

bool TakeModbus(LineOptions& options, std::string_view value, std::string& error, bool quote) {
  ModbusServerSettings settings;
  std::string_view port = value;
  if (value.starts_with('[')) {
    const std::size_t close = value.find("]:");
    if (close == std::string_view::npos) {
      error = "--modbus: an IPv6 address is written [ADDRESS]:PORT";
      return false;
    }
    settings.address = std::string(value.substr(1, close - 1));
    port = value.substr(close + 2);
  } else if (const std::size_t colon = value.rfind(':'); colon != std::string_view::npos) {
    settings.address = std::string(value.substr(0, colon));
    port = value.substr(colon + 1);
  }
  if (!IsNumericAddress(settings.address)) {
    error = "--modbus: " + Shown(settings.address, quote) + " is not a numeric IP address";
    return false;
  }
  if (!IsPort(port)) {
    error = "--modbus: the port must be a number from 1 to 65535";
    return false;
  }
  settings.port = std::string(port);
  options.modbus = settings;
  return true;
}

bool TakeModbusAllow(LineOptions& options, std::string_view value, std::string& error, bool quote) {
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string peer(value.substr(0, comma));
    if (!IsNumericAddress(peer)) {
      error = "--modbus-allow: " + Shown(peer, quote) + " is not a numeric IP address";
      return false;
    }
    options.modbusAllow.push_back(peer);
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

bool TakeMqtt(LineOptions& options, std::string_view value, std::string& error) {
  std::string why;
  const std::optional<MqttBroker> broker = ParseMqttBroker(value, why);
  if (!broker) {
    error = "--mqtt: " + why;
    return false;
  }
  MqttSettings settings;
  settings.broker = *broker;
  options.mqtt = settings;
  return true;
}

bool NotEmpty(std::string& target, std::string_view name, std::string_view value, std::string& error) {
  if (value.empty()) {
    error = "--" + std::string(name) + " needs a value";
    return false;
  }
  target = std::string(value);
  return true;
}

// A name that holds a control character or is no UTF-8 is not shown: it would garble the
// terminal or the journal the message goes to.
std::string StationNameError(const std::string& name, bool given, bool quote) {
  const std::string rule =
      "cannot name the station's topics (empty, longer than 100 bytes, or holding '/', '+' or '#')";
  if (!given) return "the host name, the station's name without --station, " + rule + "; give --station NAME";
  if (!IsPrintableUtf8(name))
    return "--station: a station's name is UTF-8 text without control characters (a tab, a newline ...)";
  return "--station: " + (quote ? "\"" + name + "\" " : std::string("the name ")) + rule;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

bool TakeLineOption(LineOptions& options, std::string_view name, std::string_view value, std::string& error,
                    bool quoteValue) {
  if (name == "modbus") return TakeModbus(options, value, error, quoteValue);
  if (name == "modbus-allow") return TakeModbusAllow(options, value, error, quoteValue);
  if (name == "mqtt") return TakeMqtt(options, value, error);
  if (name == "mqtt-ca") return NotEmpty(options.mqttCaFile, name, value, error);
  if (name == "mqtt-credentials") return NotEmpty(options.mqttCredentialsFile, name, value, error);
  if (name == "station") return NotEmpty(options.station, name, value, error);
  error = "unknown option '--" + std::string(name) + "'";
  return false;
}

bool CheckLineOptions(LineOptions& options, std::string& error, bool quoteStation) {
  if (!options.modbusAllow.empty()) {
    if (!options.modbus) {
      error = "--modbus-allow needs --modbus";
      return false;
    }
    options.modbus->allowedPeers = options.modbusAllow;
  }
  if (!options.mqtt) {
    if (!options.mqttCaFile.empty() || !options.mqttCredentialsFile.empty()) {
      error = "--mqtt-ca and --mqtt-credentials need --mqtt";
      return false;
    }
    return true;
  }
  if (!options.mqttCaFile.empty()) {
    if (!options.mqtt->broker.tls) {
      error = "--mqtt-ca needs an mqtts:// broker";
      return false;
    }
    options.mqtt->caFile = options.mqttCaFile;
  }
  const bool named = !options.station.empty();
  options.mqtt->station = named ? options.station : HostName();
  if (!IsStationName(options.mqtt->station)) {
    error = StationNameError(options.mqtt->station, named, quoteStation);
    return false;
  }
  if (!options.mqttCredentialsFile.empty()) {
    try {
      options.mqtt->credentials = ReadMqttCredentials(options.mqttCredentialsFile);
    } catch (const std::runtime_error& failure) {
      error = std::string("--mqtt-credentials: ") + failure.what();
      return false;
    }
  }
  return true;
}
