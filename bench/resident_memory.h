#pragma once
// The process's resident set now, for the benchmarks that report memory over a long run.
#include <unistd.h>

#include <fstream>

inline long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
