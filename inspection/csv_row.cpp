/*
 * Builds one comma-separated record: CsvRow joins what CsvField returns for each field, so quoting
 * is decided field by field.
 */
#include "inspection/csv_row.h"

std::string CsvField(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string quoted;
  quoted.reserve(field.size() + 2);
  quoted += '"';
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string CsvRow(const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row += ',';
    row += CsvField(fields[i]);
  }
  // An empty list still gives a record, the bare CR LF.
  row += "\r\n";
  return row;
}
