#include "components/video_capture/capture_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "components/runtime/ascii_text.h"
#include "posix/regular_file.h"

namespace {

// A comment may follow a value when ; or # comes after a space or tab, as common INI readers
// allow; inside double quotes both are part of the value.
std::string_view WithoutComment(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Inside quotes \" and \\ are escapes, as the source's own syntax reads them.
    if (quoted && c == '\\' && i + 1 < line.size()) {
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ';' || c == '#') && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
      return line.substr(0, i);
  }
  return line;
}

CaptureFailure Malformed(int line, const std::string& why) {
  return {CaptureError::kSettingsMalformed, "line " + std::to_string(line) + ": " + why};
}

MaybeFailure ParseTimeout(std::string_view value, std::chrono::milliseconds& timeout) {
  const std::string quoted = "timeout_ms " + QuoteShort(value) + " ";
  const bool digitsOnly =
      !value.empty() && std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  if (!digitsOnly) return CaptureFailure{CaptureError::kBadTimeout, quoted + "is not a whole number of milliseconds"};
  long long milliseconds = 0;
  const std::from_chars_result read = std::from_chars(value.data(), value.data() + value.size(), milliseconds);
  const long long max = CaptureSettings::kMaxTimeout.count();
  if (read.ec != std::errc() || milliseconds < 1 || milliseconds > max)
    return CaptureFailure{CaptureError::kBadTimeout, quoted + "is outside 1 to " + std::to_string(max)};
  timeout = std::chrono::milliseconds(milliseconds);
  return std::nullopt;
}

}  // namespace

MaybeFailure ParseCaptureSettings(std::string_view text, CaptureSettings& settings) {
  // A file saved by a Windows editor may start with a byte order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::string section;
  bool sawCapture = false, sawSource = false, sawTimeout = false;
  CaptureSettings read;
  int lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++lineNumber;

    // A NUL would silently cut the value short wherever the text is handed on as a C string.
    if (raw.find('\0') != std::string_view::npos)
      return Malformed(lineNumber, "the line holds a NUL byte; a settings file is text");
    const std::string_view line = TrimAsciiBlanks(WithoutComment(TrimAsciiBlanks(raw)));
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (line.back() != ']') return Malformed(lineNumber, "a section name must end with ]");
      section = LowerAscii(TrimAsciiBlanks(line.substr(1, line.size() - 2)));
      sawCapture = sawCapture || section == "capture";
      continue;
    }
    const std::size_t equals = line.find('=');
    // The line is not quoted: a file that is no settings file at all may hold anything.
    if (equals == std::string_view::npos)
      return Malformed(lineNumber, "the line is not a [section], a key = value pair or a comment");
    const std::string key = LowerAscii(TrimAsciiBlanks(line.substr(0, equals)));
    const std::string_view value = TrimAsciiBlanks(line.substr(equals + 1));
    if (key.empty()) return Malformed(lineNumber, "the key before = is missing");
    if (section.empty()) return Malformed(lineNumber, "a key stands before any [section]: " + QuoteShort(key));
    if (section != "capture") continue;

    if (key == "source") {
      if (sawSource) return Malformed(lineNumber, "source is given a second time");
      sawSource = true;
      read.source = value;
    } else if (key == "timeout_ms") {
      if (sawTimeout) return Malformed(lineNumber, "timeout_ms is given a second time");
      sawTimeout = true;
      if (MaybeFailure failure = ParseTimeout(value, read.timeout)) return failure;
    } else {
      return Malformed(lineNumber, "the keys of [capture] are source and timeout_ms, not " + QuoteShort(key));
    }
  }
  if (!sawCapture) return CaptureFailure{CaptureError::kNoCaptureSection, "there is no [capture] section"};
  if (!sawSource) return CaptureFailure{CaptureError::kNoSource, "the [capture] section has no source = line"};
  if (read.source.empty()) return CaptureFailure{CaptureError::kNoSource, "the source in [capture] is empty"};
  settings = read;
  return std::nullopt;
}

namespace {

// Reads the whole file; may block as long as its file system does. The path is looked at before
// it is opened, so a device or FIFO in the file's place is refused before its driver runs.
MaybeFailure ReadSettingsText(const std::string& path, const std::string& quoted, std::string& text) {
  posix::TextFile file = posix::ReadTextFile(path, CaptureSettings::kMaxFileBytes);
  switch (file.error) {
    case posix::ReadError::kNone: text = std::move(file.text); return std::nullopt;
    case posix::ReadError::kMissing:
      return CaptureFailure{CaptureError::kSettingsFileMissing, quoted + " does not exist"};
    case posix::ReadError::kNotRegularFile:
      return CaptureFailure{CaptureError::kSettingsFileUnreadable, quoted + " is not a regular file"};
    case posix::ReadError::kTooLarge:
      return CaptureFailure{CaptureError::kSettingsFileTooLarge,
                            quoted + " is larger than " + std::to_string(CaptureSettings::kMaxFileBytes) + " bytes"};
    default: return CaptureFailure{CaptureError::kSettingsFileUnreadable, quoted + " cannot be read: " + file.reason};
  }
}

// A read on its worker: what the worker and the waiting caller share.
struct SettingsRead {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool abandoned = false;
  MaybeFailure failure;
  std::string text;
};

// Reads given up on and still stuck in their file system. Never destroyed: a worker still stuck
// at exit may use it after static destructors ran.
struct StuckReads {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};
StuckReads& Stuck() {
  static StuckReads& stuck = *new StuckReads;
  return stuck;
}

void ReadOnWorker(const std::shared_ptr<SettingsRead>& read, const std::string& path, const std::string& quoted) {
  std::string text;
  MaybeFailure failure = ReadSettingsText(path, quoted, text);
  const std::lock_guard<std::mutex> lock(read->mutex);
  read->failure = std::move(failure);
  read->text = std::move(text);
  read->done = true;
  read->changed.notify_all();
  if (read->abandoned) {
    const std::lock_guard<std::mutex> stuckLock(Stuck().mutex);
    --Stuck().count;
    Stuck().changed.notify_all();
  }
}

}  // namespace

MaybeFailure ReadCaptureSettings(const std::string& path, CaptureSettings& settings, std::chrono::milliseconds within) {
  const std::string quoted = "the settings file " + QuoteShort(path, 256);
  const auto deadline = std::chrono::steady_clock::now() + within;
  const std::string inTime = " within " + std::to_string(within.count()) + " ms";
  {
    // A stalled file system holds one worker at most; later reads wait for it within their bound.
    StuckReads& stuck = Stuck();
    std::unique_lock<std::mutex> lock(stuck.mutex);
    if (!stuck.changed.wait_until(lock, deadline, [&] { return stuck.count == 0; }))
      return CaptureFailure{CaptureError::kSettingsFileUnreadable,
                            quoted + " cannot be read: an earlier read is still stuck in the file system" + inTime};
  }
  auto read = std::make_shared<SettingsRead>();
  try {
    std::thread(ReadOnWorker, read, path, quoted).detach();
  } catch (const std::system_error& error) {
    return CaptureFailure{CaptureError::kSettingsFileUnreadable, quoted + " cannot be read: " + error.what()};
  }
  std::unique_lock<std::mutex> lock(read->mutex);
  if (!read->changed.wait_until(lock, deadline, [&] { return read->done; })) {
    read->abandoned = true;
    const std::lock_guard<std::mutex> stuckLock(Stuck().mutex);
    ++Stuck().count;
    return CaptureFailure{CaptureError::kSettingsFileUnreadable, quoted + " was not read" + inTime};
  }
  if (read->failure) return read->failure;
  MaybeFailure failure = ParseCaptureSettings(read->text, settings);
  if (failure) failure->description = quoted + ": " + failure->description;
  return failure;
}
