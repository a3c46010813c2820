#pragma once
// The command line's options for the line links:
//   --modbus [ADDRESS:]PORT       serve Modbus TCP (address 127.0.0.1 unless given; [::1]:PORT for IPv6)
//   --modbus-allow ADDR[,ADDR...] take only these peers
//   --mqtt mqtt[s]://HOST[:PORT]  publish every inspection
//   --mqtt-ca FILE                the CA certificates for mqtts:// (default: the system's)
//   --mqtt-credentials FILE       user name and password, from a file only its owner may read
//   --station NAME                the station's name (default: the host name), shared with the
//                                 results database
// Read before the Qt application exists, so that a wrong value gives the usage and exit status 2.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line/modbus_server.h"
#include "line/mqtt_publisher.h"

struct LineOptions {
  std::optional<ModbusServerSettings> modbus;
  std::optional<MqttSettings> mqtt;
  // As given, checked by CheckLineOptions.
  std::vector<std::string> modbusAllow;
  std::string mqttCaFile;
  std::string mqttCredentialsFile;
  std::string station;
};

// The options' long names; every one of them takes a value.
inline constexpr const char* kLineOptionNames[] = {"modbus",  "modbus-allow",     "mqtt",
                                                   "mqtt-ca", "mqtt-credentials", "station"};

// The lines --help adds for these options.
extern const char* const kLineUsage;

// Takes one option by its long name (without "--"); false with why in error for a wrong value.
// A name that is not one of kLineOptionNames is an error too.
bool TakeLineOption(LineOptions& options, std::string_view name, std::string_view value, std::string& error);

// After the last option: what must go together, the station's name (the host name by default)
// and the credentials file, read now. False with why in error.
bool CheckLineOptions(LineOptions& options, std::string& error);
