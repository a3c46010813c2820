#pragma once
// One file's row in the three output formats. Every number is written as the same text in all
// three; a value that TSV and CSV write as "-" or "error" is null in JSON.
#include <string>
#include <string_view>
#include <vector>

#include "tools/measure/measure_file.h"
#include "tools/measure/measure_options.h"

struct RowField {
  std::string text;
  bool number = false;  // written bare in JSON
  bool absent = false;  // "-" or "error": null in JSON
};

// The column names, in order; the statistics columns follow the others.
std::vector<std::string> MeasurementColumns(bool stats);
std::vector<RowField> MeasurementFields(const std::string& path, const FileMeasurement& m,
                                        const MeasureOptions& options);

// The header line (empty for JSON lines) and one row, each with its line end.
std::string FormatHeader(OutputFormat format, const std::vector<std::string>& columns);
std::string FormatRow(OutputFormat format, const std::vector<std::string>& columns,
                      const std::vector<RowField>& fields);

// A name as one TSV field: backslash, tab, newline and the other control characters become
// \\, \t, \n and \xHH, so that no name can start a row or a column of its own.
std::string EscapeTsv(std::string_view text);
// A JSON string. Bytes that are not UTF-8 become \udc80 to \udcff, as Python's surrogateescape
// reads them, so that every name comes back byte for byte.
std::string QuoteJson(std::string_view text);
