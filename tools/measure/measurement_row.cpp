/*
 * Turns a FileMeasurement into text in two steps. MeasurementFields chooses the text of each
 * column and marks it as number or absent, without regard to the output format; FormatRow then
 * joins the fields as TSV, CSV or JSON and applies that format's escaping. MeasurementColumns and
 * MeasurementFields must agree in order and count for the same stats setting, because the two
 * lists are matched by position.
 */
#include "tools/measure/measurement_row.h"

#include <cstdio>

#include "components/runtime/component_string.h"
#include "inspection/csv_row.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// Rounds to the given decimals: 127.456 with 2 digits gives "127.46". snprintf cuts off a text
// that does not fit the buffer; a grey mean with 17 decimals takes 21 characters.
std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// Writes the high half of the byte first: 0x1B has the halves 1 and 11, so with the prefix \x and
// capital digits it becomes \x1B.
void AppendHex(std::string& out, const char* prefix, const char* digits, unsigned char byte) {
  out.append(prefix);
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 15]);
}

RowField Text(std::string text) { return {std::move(text), false, false}; }
RowField Number(std::string text) { return {std::move(text), true, false}; }
RowField Absent(std::string text = "-") { return {std::move(text), true, true}; }

const char* FormatName(PictureFormat format) {
  switch (format) {
    case PictureFormat::kOk: return "ok";
    case PictureFormat::kReset: return "reset";
    case PictureFormat::kAsLoaded: return "as-loaded";
  }
  // Reached only by a value outside the enum. Without a default label, a compiler can warn when a
  // new PictureFormat has no case.
  return "?";
}

}  // namespace

std::vector<std::string> MeasurementColumns(bool stats) {
  std::vector<std::string> columns = {"file", "width", "height", "depth", "kind", "format", "mean", "verdict", "ms"};
  if (stats) columns.insert(columns.end(), {"pixels", "min", "max", "stddev"});
  return columns;
}

std::vector<RowField> MeasurementFields(const std::string& path, const FileMeasurement& m,
                                        const MeasureOptions& options) {
  std::vector<RowField> fields{Text(path)};
  if (!m.loaded) {
    // Eight fields follow the path, as in the loaded case, so the columns stay aligned. Only the
    // format column says what happened.
    fields.insert(fields.end(),
                  {Absent(), Absent(), Absent(), Absent(), Text("load-error"), Absent(), {"-", false, true}, Absent()});
  } else {
    fields.insert(
        fields.end(),
        {Number(std::to_string(m.width)), Number(std::to_string(m.height)), Number(std::to_string(m.depth)),
         Number(std::to_string(m.kind)), Text(FormatName(m.format)),
         m.measurement.mean ? Number(Fixed(*m.measurement.mean, options.digits)) : Absent("error"),
         m.measurement.mean ? Text(std::string(VerdictName(m.measurement.verdict))) : RowField{"-", false, true},
         // The stopwatch counts microseconds; the ms column stays in milliseconds.
         Number(Fixed(m.measurement.processingTimeUs / 1000.0, 3))});
  }
  if (options.stats) {
    const CircleStatistics& s = m.statistics;
    // Covers failed loads and failed measurements too, so that each row keeps its four statistics
    // columns.
    if (!m.hasStatistics) {
      fields.insert(fields.end(), {Absent(), Absent(), Absent(), Absent()});
    } else if (s.count == 0) {
      // The count of 0 is a real result and stays a number; without pixels there is no minimum,
      // maximum or deviation to show.
      fields.insert(fields.end(), {Number("0"), Absent(), Absent(), Absent()});
    } else {
      fields.insert(fields.end(),
                    {Number(std::to_string(s.count)), Number(std::to_string(s.minimum)),
                     Number(std::to_string(s.maximum)), Number(Fixed(s.standardDeviation, options.digits))});
    }
  }
  return fields;
}

std::string FormatHeader(OutputFormat format, const std::vector<std::string>& columns) {
  // Each JSON object carries the column names itself.
  if (format == OutputFormat::kJsonLines) return {};
  if (format == OutputFormat::kCsv) return CsvRow(columns);
  std::string line;
  for (const std::string& column : columns) {
    if (!line.empty()) line += '\t';
    line += column;
  }
  return line + "\n";
}

std::string FormatRow(OutputFormat format, const std::vector<std::string>& columns,
                      const std::vector<RowField>& fields) {
  std::string line;
  switch (format) {
    case OutputFormat::kTsv:
      for (std::size_t i = 0; i < fields.size(); ++i) (line += i ? "\t" : "") += EscapeTsv(fields[i].text);
      return line + "\n";
    case OutputFormat::kCsv: {
      std::vector<std::string> texts;
      texts.reserve(fields.size());
      for (const RowField& field : fields) texts.push_back(field.text);
      return CsvRow(texts);
    }
    case OutputFormat::kJsonLines:
      line.push_back('{');
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const RowField& field = fields[i];
        (line += i ? ", " : "") += QuoteJson(columns[i]) + ": ";
        // absent is tested first because Absent() also sets number, and a bare "-" would not be
        // valid JSON.
        line += field.absent ? "null" : field.number ? field.text : QuoteJson(field.text);
      }
      return line + "}\n";
  }
  return line;
}

std::string EscapeTsv(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would pass the test for
    // control characters. As unsigned they are 0x80 or more and are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (byte < 0x20 || byte == 0x7F)
      AppendHex(out, "\\x", kHex, byte);
    else
      out += c;
  }
  return out;
}

std::string QuoteJson(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      AppendHex(out, "\\udc", kLowerHex, byte);
      text.remove_prefix(1);
      continue;
    }
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
    } else if (byte == '\n')
      out += "\\n";
    else if (byte == '\t')
      out += "\\t";
    else if (byte == '\r')
      out += "\\r";
    else if (byte < 0x20)
      AppendHex(out, "\\u00", kLowerHex, byte);
    else
      out.append(text.substr(0, length));
    // Steps over the whole sequence, so the later bytes of a letter are not examined on their own.
    text.remove_prefix(length);
  }
  return out + "\"";
}
