#include "web/plant_tables.h"

#include "inspection/csv_row.h"

std::string TableCsv(const PlantTable& table) {
  std::string csv = CsvRow(table.columns);
  std::vector<std::string> fields;
  for (const auto& row : table.rows) {
    fields.clear();
    // A null is an empty field, as the results log writes a missing mean.
    for (const std::optional<std::string>& value : row) fields.push_back(value.value_or(""));
    csv += CsvRow(fields);
  }
  return csv;
}
