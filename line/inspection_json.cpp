#include "line/inspection_json.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

std::string UtcIsoTime(std::chrono::system_clock::time_point time) {
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
  // Floored, so that a time before 1970 keeps its millisecond in 0..999.
  const long long seconds = (milliseconds >= 0 ? milliseconds : milliseconds - 999) / 1000;
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(milliseconds - seconds * 1000));
  return text;
}

std::string InspectionJson(const Measurement& measurement, std::string_view station, std::uint64_t sequence) {
  nlohmann::ordered_json json;
  json["station"] = station;
  json["seq"] = sequence;
  json["time"] = UtcIsoTime(measurement.time);
  json["source"] = measurement.source;
  json["recipe"] = measurement.recipe;
  json["center_x"] = measurement.circle.centerX;
  json["center_y"] = measurement.circle.centerY;
  json["radius"] = measurement.circle.radius;
  json["reference"] = measurement.criteria.reference;
  json["tolerance"] = measurement.criteria.tolerance;
  json["mean"] = measurement.mean ? nlohmann::ordered_json(*measurement.mean) : nlohmann::ordered_json(nullptr);
  json["verdict"] = measurement.verdict == Verdict::kNone ? nlohmann::ordered_json(nullptr)
                                                          : nlohmann::ordered_json(VerdictName(measurement.verdict));
  json["processing_time_us"] = measurement.processingTimeUs;
  // JSON is UTF-8: a file name's bytes that are not become U+FFFD rather than failing the message.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
