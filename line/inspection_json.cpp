/*
 * Builds one flat JSON object from a measurement and writes it as a single line of text.
 */
#include "line/inspection_json.h"

#include <nlohmann/json.hpp>

#include "inspection/utc_time.h"

std::string InspectionJson(const Measurement& measurement, std::string_view station, std::uint64_t sequence) {
  // ordered_json keeps the fields in the order they are assigned below; the plain json type would
  // sort them by name.
  nlohmann::ordered_json json;
  json["station"] = station;
  json["seq"] = sequence;
  json["time"] = UtcIsoTime(measurement.time);
  json["source"] = measurement.source;
  json["recipe"] = measurement.recipe;
  json["part_id"] = measurement.partId;
  json["lot"] = measurement.lot;
  json["center_x"] = measurement.circle.centerX;
  json["center_y"] = measurement.circle.centerY;
  json["radius"] = measurement.circle.radius;
  json["reference"] = measurement.criteria.reference;
  json["tolerance"] = measurement.criteria.tolerance;
  // Both branches are wrapped because the conditional operator needs one common type. The field is
  // present even without a mean, so a reader can tell null from a measured 0.
  json["mean"] = measurement.mean ? nlohmann::ordered_json(*measurement.mean) : nlohmann::ordered_json(nullptr);
  json["verdict"] = measurement.verdict == Verdict::kNone ? nlohmann::ordered_json(nullptr)
                                                          : nlohmann::ordered_json(VerdictName(measurement.verdict));
  json["processing_time_us"] = measurement.processingTimeUs;
  // JSON is UTF-8: a file name's bytes that are not become U+FFFD rather than failing the message.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
