#include "tools/dashboard/dashboard_options.h"

#include <charconv>

const char* const kDashboardUsage =
    "usage: tarnwell-dashboard --results TARGET [--http [ADDRESS:]PORT] [--http-allow ADDR[,ADDR...]]\n"
    "                          [--shift HH:MM[,HH:MM...]]\n"
    "       tarnwell-dashboard --version | --help\n"
    "  --results TARGET               the plant's PostgreSQL database: a postgresql:// URI or libpq's key=value\n"
    "                                 words (the password from ~/.pgpass or PGPASSFILE); read only\n"
    "  --http [ADDRESS:]PORT          serve the dashboard here (ADDRESS 127.0.0.1 unless given, [ADDRESS]:PORT\n"
    "                                 for IPv6; default 127.0.0.1:8080)\n"
    "  --http-allow ADDR[,ADDR...]    take requests from these addresses only\n"
    "  --shift HH:MM[,HH:MM...]       the shifts' starts in local time (default 00:00: one shift a day)\n";

namespace {

bool TakeListen(std::string_view value, HttpServerSettings& settings, std::string& error) {
  std::string_view port = value;
  if (value.starts_with('[')) {
    const std::size_t close = value.find("]:");
    if (close == std::string_view::npos) {
      error = "--http: an IPv6 address is written [ADDRESS]:PORT";
      return false;
    }
    settings.address = std::string(value.substr(1, close - 1));
    port = value.substr(close + 2);
  } else if (const std::size_t colon = value.rfind(':'); colon != std::string_view::npos) {
    settings.address = std::string(value.substr(0, colon));
    port = value.substr(colon + 1);
  }
  if (!CanonicalAddress(settings.address)) {
    error = "--http: \"" + settings.address + "\" is not a numeric IP address";
    return false;
  }
  int number = 0;
  const auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (failure != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) {
    error = "--http: the port must be a number from 1 to 65535";
    return false;
  }
  settings.port = number;
  return true;
}

bool TakeAllow(std::string_view value, HttpServerSettings& settings, std::string& error) {
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string peer(value.substr(0, comma));
    if (!CanonicalAddress(peer)) {
      error = "--http-allow: \"" + peer + "\" is not a numeric IP address";
      return false;
    }
    settings.allowedPeers.push_back(peer);
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<DashboardOptions> ParseDashboardOptions(const std::vector<std::string>& arguments, std::string& error) {
  DashboardOptions options;
  options.http.port = 8080;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") {
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    const bool takesValue =
        argument == "--results" || argument == "--http" || argument == "--http-allow" || argument == "--shift";
    if (!takesValue) {
      error = "unknown option '" + argument + "'";
      return std::nullopt;
    }
    if (i + 1 == arguments.size()) {
      error = argument + " needs a value";
      return std::nullopt;
    }
    const std::string& value = arguments[++i];
    if (argument == "--results") {
      options.target = value;
    } else if (argument == "--http") {
      if (!TakeListen(value, options.http, error)) return std::nullopt;
    } else if (argument == "--http-allow") {
      if (!TakeAllow(value, options.http, error)) return std::nullopt;
    } else {
      options.shifts = value;
    }
  }
  if (!options.help && !options.version && options.target.empty()) {
    error = "--results is needed: the plant's PostgreSQL database";
    return std::nullopt;
  }
  return options;
}
