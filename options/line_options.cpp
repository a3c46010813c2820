/*
 * Collects the options one at a time, in whatever order they come, and checks afterwards what they
 * mean together. TakeLineOption parses a single value into LineOptions; CheckLineOptions must
 * follow the last one, since it copies the peers, CA file, station name and credentials into the
 * Modbus and MQTT settings. Until then those settings are incomplete.
 */
#include "options/line_options.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "options/listen_address.h"

namespace {

// The settings are built afresh, so a repeated --modbus replaces the earlier address and port. The
// allowed peers are kept apart in options.modbusAllow and are not lost by this.
bool TakeModbus(LineOptions& options, std::string_view value, std::string& error, bool quote) {
  ListenAddress listen;
  if (!ParseListenAddress(value, "--modbus", quote, listen, error)) return false;
  ModbusServerSettings settings;
  settings.address = listen.address;
  settings.port = std::to_string(listen.port);
  options.modbus = settings;
  return true;
}

// ParsePeerList appends, so a repeated option adds to the peers already given.
bool TakeModbusAllow(LineOptions& options, std::string_view value, std::string& error, bool quote) {
  return ParsePeerList(value, "--modbus-allow", quote, options.modbusAllow, error);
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

// An empty value must be refused here, because CheckLineOptions takes an empty string to mean that
// the option was not given.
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
  // The same rule ends both messages, for a name that was given and for the host name. Only a
  // given name is ever quoted.
  const std::string rule =
      "cannot name the station's topics (empty, longer than 100 bytes, or holding '/', '+' or '#')";
  if (!given) return "the host name, the station's name without --station, " + rule + "; give --station NAME";
  if (!IsPrintableUtf8(name))
    return "--station: a station's name is UTF-8 text without control characters (a tab, a newline ...)";
  return "--station: " + (quote ? "\"" + name + "\" " : std::string("the name ")) + rule;
}

std::string HostName() {
  // The array starts zeroed and gethostname is told of one byte less, so the name ends in a NUL
  // even if it was cut short. On failure the name is empty, and CheckLineOptions passes it to the
  // same station check.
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

// Changes options as it goes, so after a false return some settings may already be filled in.
bool CheckLineOptions(LineOptions& options, std::string& error, bool quoteStation) {
  if (!options.modbusAllow.empty()) {
    if (!options.modbus) {
      error = "--modbus-allow needs --modbus";
      return false;
    }
    // Copied only now, because --modbus-allow may come before --modbus, when there are no settings
    // to hold it.
    options.modbus->allowedPeers = options.modbusAllow;
  }
  if (!options.mqtt) {
    if (!options.mqttCaFile.empty() || !options.mqttCredentialsFile.empty()) {
      error = "--mqtt-ca and --mqtt-credentials need --mqtt";
      return false;
    }
    // Without a broker the station's name is not checked, as the rule applied below concerns MQTT
    // topics.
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
  // The file is read last, after the other checks have passed.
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
