#pragma once
// The trend's rows as a CSV file, in the results log's columns and format, so that a range
// exported from the trend reads as the log does.
#include <optional>
#include <string>

#include "app/trend/trend_history.h"

// The header and one row per sample, oldest first.
std::string TrendCsv(const TrendHistory& history);

// Writes TrendCsv to path with the safe save: a failure leaves a file that was there as it was.
// Nothing on success, otherwise why (English).
std::optional<std::string> ExportTrend(const std::string& path, const TrendHistory& history);
