#pragma once
// The text of an errno value. std::strerror may hand every thread one shared buffer; the batch
// tool's jobs and the window's threads report errors at once, so this is the one converter.
#include <string.h>

#include <string>

inline std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r: returns the text, in buffer or a static table.
  return ::strerror_r(error, buffer, sizeof buffer);
}
