#pragma once
// The command line's options for the line links:
//   --modbus [ADDRESS:]PORT       serve Modbus TCP (address 127.0.0.1 unless given; [::1]:PORT for IPv6)
//   --modbus-allow ADDR[,ADDR...] take only these peers
//   --mqtt mqtt[s]://HOST[:PORT]  publish every inspection
//   --mqtt-ca FILE                the CA certificates for mqtts:// (default: the system's)
//   --mqtt-credentials FILE       user name and password, from a file only its owner may read
//   --station NAME                the station's name (default: the host name), shared with the
//                                 results database
// Read before anything starts, so that a wrong value gives the usage and exit status 2.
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

// Takes one option by its long name (without "--"); false with why in error for a wrong value.
// A name that is not one of those above is an error too. Without quoteValue the reason names no
// part of the value (a value read from a configuration file).
bool TakeLineOption(LineOptions& options, std::string_view name, std::string_view value, std::string& error,
                    bool quoteValue = true);

// After the last option: what must go together, the station's name (the host name by default)
// and the credentials file, read now. False with why in error; the station's name is quoted only
// with quoteStation.
bool CheckLineOptions(LineOptions& options, std::string& error, bool quoteStation = true);
