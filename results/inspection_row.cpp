/*
 * Converts times and texts to the form the databases store and back again, and builds inspection
 * rows from them. UtcTimeText and ParseUtcTimeText are the two directions for times, DatabaseText
 * and BytesFromDatabaseText those for texts. No state is kept between calls, but escaping must
 * happen exactly once: a second pass through DatabaseText doubles the backslashes again.
 */
#include "results/inspection_row.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "inspection/utc_time.h"

// floor rounds towards the past before 1970 too: half a millisecond before the epoch gives -1,
// where a plain cast would give 0.
std::int64_t UtcMilliseconds(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::string UtcTimeText(std::int64_t milliseconds) {
  return UtcIsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds)));
}

std::string UtcTimeTextNow() { return UtcTimeText(UtcMilliseconds(std::chrono::system_clock::now())); }

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (Howard Hinnant's algorithm):
// the forwarder reads thousands of times a second, and timegm looks up the time zone each time.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 1970-01-01 the year is 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080;
  // 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// `count` digits at `at`, or -1.
int Digits(const std::string& text, std::size_t at, int count) {
  if (at + static_cast<std::size_t>(count) > text.size()) return -1;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[at + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> ParseUtcTimeText(const std::string& text) {
  // YYYY-MM-DD?HH:MM:SS, then .fff (any number of digits, milliseconds kept) and the zone.
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  // The number checks must come first: a valid second proves that the text has at least 19
  // characters, so the separators can be indexed.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  std::size_t at = 19;
  int millis = 0;
  if (at < text.size() && text[at] == '.') {
    // ".5" becomes 500 and ".123456" becomes 123; digits after the third are skipped, leaving `at`
    // on the zone.
    int digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
      if (digits < 3) millis = millis * 10 + (text[at] - '0');
    for (; digits < 3; ++digits) millis *= 10;
  }
  // The zone must be the rest of the text, so a time without one, or with anything after it, is
  // refused.
  const std::string_view zone = std::string_view(text).substr(at);
  if (zone != "Z" && zone != "+00" && zone != "+00:00") return std::nullopt;
  const std::int64_t seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second;
  return seconds * 1000 + millis;
}

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t Utf8SequenceAt(const std::string& s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  // A zero byte counts as invalid here, which makes DatabaseText write it as \x00.
  if (lead < 0x80) return lead == 0 ? 0 : 1;
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A smaller second byte would be an overlong form of a character that fits in two bytes.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // Anything higher would lie beyond U+10FFFF, the last Unicode code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string DatabaseText(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes[at] == '\\') {
      text += "\\\\";
      ++at;
    } else if (const std::size_t length = Utf8SequenceAt(bytes, at)) {
      text.append(bytes, at, length);
      at += length;
    } else {
      // Just one byte is escaped before the scan resumes, so a stray E2 followed by "A" becomes
      // \xE2A. The reader takes exactly two hex digits, which keeps the "A" apart.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[at]));
      text += escaped;
      ++at;
    }
  }
  return text;
}

namespace {
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string BytesFromDatabaseText(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // The doubled backslash is tested first, so \\x41 gives back the four characters \x41 and not
    // the letter A.
    if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == '\\') {
      bytes += '\\';
      ++at;
    } else if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x' && IsUpperHex(text[at + 2]) &&
               IsUpperHex(text[at + 3])) {
      bytes += static_cast<char>(std::stoi(text.substr(at + 2, 2), nullptr, 16));
      at += 3;
    } else {
      // A backslash that starts neither form is taken as it stands.
      bytes += text[at];
    }
  }
  return bytes;
}

std::string DatabaseTextFromVersion1(const std::string& text) {
  std::string migrated;
  migrated.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    migrated += text[at];
    const bool byteEscape =
        at + 3 < text.size() && text[at + 1] == 'x' && IsUpperHex(text[at + 2]) && IsUpperHex(text[at + 3]);
    // For example, a\b\xFF becomes a\\b\xFF. A second run would double the backslashes again, so a
    // text may pass through here only once.
    if (text[at] == '\\' && !byteEscape) migrated += '\\';
  }
  return migrated;
}

// seq stays 0 and image stays empty in the row returned.
InspectionRow RowOf(const std::string& station, const Measurement& measurement, const RowDetails& details) {
  InspectionRow row;
  row.station = station;
  row.loadError = details.loadError;
  row.measurement = measurement;
  row.measurement.time =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(UtcMilliseconds(measurement.time)));
  row.measurement.source = DatabaseText(measurement.source);
  row.measurement.recipe = DatabaseText(measurement.recipe);
  row.measurement.partId = DatabaseText(measurement.partId);
  row.measurement.lot = DatabaseText(measurement.lot);
  // Without a mean the row gets no verdict, whatever the measurement carried.
  if (!row.measurement.mean) row.measurement.verdict = Verdict::kNone;
  return row;
}
