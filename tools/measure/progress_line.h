#pragma once
// The progress line on a terminal's stderr: files done (of how many, when known), rate, time
// left and errors so far, redrawn in place at most four times a second.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws nothing unless enabled (stderr is a terminal and --quiet is not given).
  explicit ProgressLine(bool enabled);

  void SetTotal(std::optional<std::size_t> total) { total_ = total; }
  // Redraws when the last drawing is a quarter of a second old, or when forced.
  void Update(std::size_t done, std::size_t errors, bool force = false);
  // Takes the line off the screen before other text goes to the terminal.
  void Clear();

  // The line's text, without the terminal's control characters.
  static std::string Text(std::size_t done, std::optional<std::size_t> total, std::size_t errors, double seconds);

 private:
  bool enabled_;
  bool shown_ = false;
  std::optional<std::size_t> total_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_ = start_;  // a run shorter than one interval shows no line
};
