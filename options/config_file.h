#pragma once
// The configuration file that --config names: INI text with one section, [station], whose keys
// are the long options without their dashes (ng_images_max_mb = 50 for --ng-images-max-mb 50):
//   # a comment (also ;), on a line of its own
//   [station]
//   camera_settings = /etc/tarnwell/camera.ini
//   results = /var/lib/tarnwell/results.sqlite
// Keys are read in lower case with '-' and '_' alike; a value is the rest of the line, blanks
// around it dropped.
#include <string>
#include <string_view>
#include <vector>

struct ConfigEntry {
  std::string key;  // lower case, '_' written '-', as the option's long name
  std::string value;
  int line = 0;
};

// The file's largest size: a few dozen options, with room for comments.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// The entries of the one section (lower case: "station", or the dashboard's "dashboard") in file
// order; false with "line N: reason" in error for a line outside it, another section, or a line
// that is no key = value pair or comment. A reason quotes nothing of the text but a key
// (ShownKey).
bool ParseConfigText(std::string_view text, std::string_view section, std::vector<ConfigEntry>& entries,
                     std::string& error);

// The key as a message shows it: as written in the file ('_'), or "the key" when it is not a word
// of letters, digits, '-' and '_' of at most 40 characters (a file that is no configuration file
// may hold anything there).
std::string ShownKey(std::string_view key);
