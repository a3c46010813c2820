#pragma once
// UTC in ISO 8601 with milliseconds, 2026-12-22T08:15:30.125Z: how the results database and the
// line's messages write a measurement's time. Standard library only.
#include <chrono>
#include <string>

// Floored to the millisecond, so that a time before 1970 keeps its millisecond in 0..999.
std::string UtcIsoTime(std::chrono::system_clock::time_point time);
