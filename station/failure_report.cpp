/*
 * Turns a component's error into one line of text and writes it to stderr. ReportFailure adds the
 * newline to FailureLine's text, which is FailureDetail's with the program's prefix in front.
 */
#include "station/failure_report.h"

#include <cstdio>

namespace {

// Enough for any description of ours and GStreamer's messages; a line stays a line.
constexpr std::size_t kLongestDescription = 2000;

}  // namespace

std::string FailureLine(std::string_view component, std::string_view operation, const ComponentError& error,
                        std::optional<int> errorNumber) {
  return "tarnwell: " + FailureDetail(component, operation, error, errorNumber);
}

std::string FailureDetail(std::string_view component, std::string_view operation, const ComponentError& error,
                          std::optional<int> errorNumber) {
  std::string line;
  line.append(component).append(" ").append(operation).append(" failed: ");
  // The number appears only when given, 0 included: with 5 the text reads "error 5, status ...".
  if (errorNumber) line += "error " + std::to_string(*errorNumber) + ", ";
  line += "status " + error.StatusText();
  if (error.description().empty()) return line + " (no description)";
  // Cut first, then cleaned; each line break becomes one space, so the length stays within the
  // limit.
  std::string description = error.description().substr(0, kLongestDescription);
  for (char& c : description)
    if (c == '\n' || c == '\r') c = ' ';
  return line + ": " + description;
}

void ReportFailure(std::string_view component, std::string_view operation, const ComponentError& error,
                   std::optional<int> errorNumber) {
  const std::string line = FailureLine(component, operation, error, errorNumber) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushed at once, so the line is out even if the program ends abruptly afterwards.
  std::fflush(stderr);
}
