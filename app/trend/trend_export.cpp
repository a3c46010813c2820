/*
 * Builds the whole CSV text in memory, then hands it over in one file replacement. An empty
 * history gives the header alone.
 */
#include "app/trend/trend_export.h"

#include <cstdint>
#include <span>

#include "posix/file_replace.h"
#include "station/results_log.h"

std::string TrendCsv(const TrendHistory& history) {
  std::string text = ResultsLog::kHeader;
  for (std::size_t i = 0; i < history.size(); ++i) text += RowOf(history[i].row, LogColumns::kWithPart);
  return text;
}

std::optional<std::string> ExportTrend(const std::string& path, const TrendHistory& history) {
  const std::string text = TrendCsv(history);
  // The span only points into text, which therefore has to outlive this call.
  const posix::ReplaceFailure failure = posix::ReplaceFile(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!failure.Failed()) return std::nullopt;
  return "error " + std::to_string(failure.Number()) + ": " + failure.message;
}
