#pragma once
// The station page as the options ask for it (--http, --http-allow), for the window and the
// headless station alike; nothing without --http.
#include <memory>

#include "options/command_line.h"
#include "web/station_page_sink.h"

std::unique_ptr<StationPageSink> StationPageFor(const StartupOptions& options, StationThread& thread,
                                                StationPageSink::StatusNow status);
