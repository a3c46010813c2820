#pragma once
// The station's sinks as the options (options/) ask for them: the results log, the results
// database with its NG pictures, the line links; the window and the headless station alike.
#include "options/command_line.h"
#include "station/station.h"

StationSinks SinksFor(const StartupOptions& options);
