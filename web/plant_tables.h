#pragma once
// What the plant dashboard shows, read from the plant's PostgreSQL database: tables of text as the
// server spelled each value (null apart), so that the page and the CSV show exactly what the
// database holds.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct PlantTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  // Why the table is empty (the view is missing, the query failed); empty when it was read.
  std::string problem;
};

// The NG pictures of the gallery's rows that the server holds, as PNG files' bytes, by
// "STATION/SEQ".
struct NgPictures {
  std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> png;
  // Rows whose picture the server holds but that could not be shown (not a picture of ours).
  std::vector<std::string> unreadable;
  // Why none could be read (the table missing, the query failed); empty when they were.
  std::string problem;
};

struct PlantSnapshot {
  std::chrono::system_clock::time_point readAt;
  // Empty when the server answered; else why not, without any credential.
  std::string problem;
  std::string shiftName;
  std::chrono::system_clock::time_point shiftStart;
  // Every station: its last inspection, its count and NG rate this shift, its rate in the last hour.
  PlantTable stations;
  // Per station, product (recipe and criteria) and UTC day: the capability figures.
  PlantTable capability;
  // The NG inspections of the last hour, newest first.
  PlantTable ng;
  NgPictures ngPictures;
};

// CSV of a table (RFC 4180 quoting, CR LF), for a spreadsheet.
std::string TableCsv(const PlantTable& table);
