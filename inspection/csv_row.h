#pragma once
// One CSV record as RFC 4180 writes it: fields separated by commas; a field that holds a comma,
// a double quote, a carriage return or a line feed is put in double quotes, with each double
// quote inside doubled; the record ends with CR LF. Bytes pass unchanged, so file names that are
// not UTF-8 keep their bytes. Standard library only: the window's results log and the batch tool
// write the same records.
#include <string>
#include <string_view>
#include <vector>

// The field as it stands in a record, quoted when it must be.
std::string CsvField(std::string_view field);

// The fields as one record, with its CR LF.
std::string CsvRow(const std::vector<std::string>& fields);
