#pragma once
// A warning from what runs in the background (the results store, the NG pictures' disk, the
// results log, the line links): for whoever shows it, without stopping anything. The window shows
// text in a notice the operator dismisses; detail goes to stderr, the journal of a headless station.
#include <string>

struct StationNotice {
  // For the operator, in the window's language, with what goes on ("計測は続けます。").
  std::string text;
  // The reason, in English, one line: "results: ... ".
  std::string detail;
};
