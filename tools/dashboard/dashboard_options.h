#pragma once
// tarnwell-dashboard's command line:
//   --results TARGET              the plant's PostgreSQL database (postgresql:// URI or key=value)
//   --http [ADDRESS:]PORT         where the dashboard is served (127.0.0.1:8080 unless given)
//   --http-allow ADDR[,ADDR...]   take requests from these peers only
//   --shift HH:MM[,HH:MM...]      the shifts' starts in local time (00:00 unless given: one shift a day)
#include <optional>
#include <string>
#include <vector>

#include "web/http_server.h"

struct DashboardOptions {
  std::string target;
  HttpServerSettings http;
  std::string shifts = "00:00";
  bool help = false;
  bool version = false;
};

extern const char* const kDashboardUsage;

// Nothing, with why in error, for a wrong command line.
std::optional<DashboardOptions> ParseDashboardOptions(const std::vector<std::string>& arguments, std::string& error);
