/*
 * Turns counts and elapsed time into one status line and redraws it in place on stderr. Update
 * drops calls that come too soon, has Text format the others and cuts the result to the window;
 * Clear erases only what Update left on screen, so extra calls do nothing.
 */
#include "tools/measure/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string Duration(double seconds) {
  // Rounding comes before the split into fields, so 59.6 gives 1:00 and not 0:60.
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

}  // namespace

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled) {}

std::string ProgressLine::Text(std::size_t done, std::optional<std::size_t> total, std::size_t errors, double seconds) {
  std::string text = "tarnwell-measure: " + std::to_string(done);
  if (total) text += "/" + std::to_string(*total);
  text += " files";
  const double rate = seconds > 0 ? done / seconds : 0.0;
  char figure[64];
  std::snprintf(figure, sizeof figure, ", %.0f/s", rate);
  text += figure;
  // The done <= *total test keeps the unsigned subtraction from wrapping. At 50 of 200 after 10 s,
  // 150 / 5 gives 0:30 left.
  if (total && rate > 0 && done <= *total) text += ", " + Duration((*total - done) / rate) + " left";
  text += ", " + std::to_string(errors) + (errors == 1 ? " error" : " errors");
  return text;
}

void ProgressLine::Update(std::size_t done, std::size_t errors, bool force) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (!force && now - drawn_ < kRedrawInterval) return;
  std::string text = Text(done, total_, errors, std::chrono::duration<double>(now - start_).count());
  // Kept short of the terminal's width, so that it never wraps and "\r" returns to its start.
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && text.size() >= size.ws_col)
    text.resize(size.ws_col - 1);
  // The erase sequence after the text wipes the tail of a longer earlier line.
  std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  std::fflush(stderr);
  shown_ = true;
  drawn_ = now;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}
