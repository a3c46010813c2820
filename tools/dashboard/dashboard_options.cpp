/*
 * Turns the command line, and the [dashboard] section of a file if one is named, into one
 * DashboardOptions. Both sources fill a single map from option name to raw text, the command line
 * first, so that its values win over the file's. Only then is the map turned into settings, which
 * means a file value that was overridden is never parsed. The first mistake ends the work with a
 * reason in error and no options.
 */
#include "tools/dashboard/dashboard_options.h"

#include <map>

#include "options/config_file.h"
#include "options/listen_address.h"
#include "posix/regular_file.h"

const char* const kDashboardUsage =
    "usage: tarnwell-dashboard [--config FILE] --results TARGET [--http [ADDRESS:]PORT]\n"
    "                          [--http-allow ADDR[,ADDR...]] [--shift HH:MM[,HH:MM...]]\n"
    "       tarnwell-dashboard --version | --help\n"
    "  --config FILE                  take the options below from FILE's [dashboard] section (keys without\n"
    "                                 their dashes, '_' for '-'); the command line wins\n"
    "  --results TARGET               the plant's PostgreSQL database: a postgresql:// URI or libpq's key=value\n"
    "                                 words (the password from ~/.pgpass or PGPASSFILE); read only\n"
    "  --http [ADDRESS:]PORT          serve the dashboard here (ADDRESS 127.0.0.1 unless given, [ADDRESS]:PORT\n"
    "                                 for IPv6; default 127.0.0.1:8080)\n"
    "  --http-allow ADDR[,ADDR...]    take requests from these addresses only\n"
    "  --shift HH:MM[,HH:MM...]       the shifts' starts in local time (default 00:00: one shift a day)\n";

namespace {

// Options that take a value and may also stand in the file. --config is left out, so a file cannot
// name another file.
constexpr const char* kValueOptions[] = {"results", "http", "http-allow", "shift"};

bool IsValueOption(std::string_view name) {
  for (const char* known : kValueOptions)
    if (name == known) return true;
  return false;
}

// One value and whether a reason may quote it: not a value read from the file.
struct Given {
  std::string value;
  // True for the command line, false for the file; it is handed to the address parsers along with
  // the value.
  bool quote = true;
};

bool Take(DashboardOptions& options, const std::string& name, const Given& given, std::string& error) {
  if (name == "results") {
    options.target = given.value;
  } else if (name == "http") {
    ListenAddress listen;
    if (!ParseListenAddress(given.value, "--http", given.quote, listen, error)) return false;
    options.http.address = listen.address;
    options.http.port = listen.port;
  } else if (name == "http-allow") {
    if (!ParsePeerList(given.value, "--http-allow", given.quote, options.http.allowedPeers, error)) return false;
  } else {
    // Only "shift" is left here, as both callers' names have passed IsValueOption(). A name added
    // to kValueOptions needs its own branch above, or its value would end up here. The text is
    // stored unchecked; main() parses it.
    options.shifts = given.value;
  }
  return true;
}

// The file's options under the command line's.
bool TakeConfigFile(const std::string& path, std::map<std::string, Given>& given, std::string& error) {
  const std::string where = "--config " + path + ": ";
  const posix::TextFile file = posix::ReadTextFile(path, kMaxConfigBytes);
  if (!file.Ok()) {
    error = where + (file.error == posix::ReadError::kMissing ? "no such file" : file.reason);
    return false;
  }
  std::vector<ConfigEntry> entries;
  std::string why;
  if (!ParseConfigText(file.text, "dashboard", entries, why)) {
    error = where + why;
    return false;
  }
  std::map<std::string, int> firstLine;
  for (const ConfigEntry& entry : entries) {
    const std::string at = where + "line " + std::to_string(entry.line) + ": " + ShownKey(entry.key);
    if (!IsValueOption(entry.key)) {
      error = at + " is not an option (the keys are the options of --help without their dashes)";
      return false;
    }
    if (const auto [first, added] = firstLine.emplace(entry.key, entry.line); !added) {
      error = at + " is given a second time (first on line " + std::to_string(first->second) + ")";
      return false;
    }
    // try_emplace leaves an existing entry alone, and so the command line's value stays.
    given.try_emplace(entry.key, Given{entry.value, false});
  }
  return true;
}

}  // namespace

std::optional<DashboardOptions> ParseDashboardOptions(const std::vector<std::string>& arguments, std::string& error) {
  DashboardOptions options;
  options.http.port = 8080;
  std::map<std::string, Given> given;
  std::string config;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "--version") {
      (argument == "--help" ? options.help : options.version) = true;
      continue;
    }
    // An argument without leading dashes becomes the empty name, which is no option and is refused
    // below. So is "--http=8080", since a value has to be an argument of its own.
    const std::string name = argument.starts_with("--") ? argument.substr(2) : "";
    if (name != "config" && !IsValueOption(name)) {
      error = "unknown option '" + argument + "'";
      return std::nullopt;
    }
    if (i + 1 == arguments.size()) {
      error = argument + " needs a value";
      return std::nullopt;
    }
    const std::string& value = arguments[++i];
    if (name == "config") {
      config = value;
    } else if (!given.emplace(name, Given{value, true}).second) {
      error = argument + " is given twice";
      return std::nullopt;
    }
  }
  // Comes after the whole line was read, so an unknown option is an error even beside --help, but
  // before the file is opened and --results is demanded.
  if (options.help || options.version) return options;
  if (!config.empty() && !TakeConfigFile(config, given, error)) return std::nullopt;
  // The map is ordered by name: with a bad http and a bad http-allow, the reason is about http.
  for (const auto& [name, value] : given)
    if (!Take(options, name, value, error)) return std::nullopt;
  // Checked last because the target may come from either source.
  if (options.target.empty()) {
    error = "--results is needed: the plant's PostgreSQL database";
    return std::nullopt;
  }
  return options;
}
