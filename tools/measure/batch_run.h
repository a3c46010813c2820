#pragma once
// Measures every file the options name, rows written in the order given as each file is done.
#include "tools/measure/measure_options.h"

// The exit status: 0 all OK, 1 any NG or without a measurement, 2 any file not loaded, a file
// list that could not be read, or output that could not be written.
int RunBatch(const MeasureOptions& options);
