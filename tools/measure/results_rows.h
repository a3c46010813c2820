#pragma once
// The batch tool's rows in the results store (--results, --station): one per file, as given.
#include <chrono>
#include <memory>
#include <string>

#include "results/results_recorder.h"
#include "tools/measure/measure_file.h"
#include "tools/measure/measure_options.h"

// How long the tool waits at its end for the server to take what is spooled.
inline constexpr std::chrono::seconds kResultsExitWait{10};

// The store --results names, its messages going to stderr; nothing, with *error, when it cannot
// be opened. Without --results, nothing and no error.
std::unique_ptr<ResultsRecorder> OpenResults(const MeasureOptions& options, std::string* error);

// The row of one file: its name as given, the options' circle and criteria, the mean or none.
Measurement MeasurementOf(const std::string& name, const FileMeasurement& file, const MeasureOptions& options);

// Waits up to kResultsExitWait for the server, then says how many rows stay in the spool for the
// next run. False when rows could not be stored at all.
bool CloseResults(ResultsRecorder& results);
