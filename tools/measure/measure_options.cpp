/*
 * Turns the command line into one MeasureOptions, or into a message through *error. A single pass
 * sorts the arguments into file names, flags and options with a value, and stops at the first
 * mistake. A recipe is only noted during the pass and read after it, so that an option overrides
 * the recipe wherever it stood on the line. The checks that involve more than one option come
 * last.
 */
#include "tools/measure/measure_options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "inspection/recipe_file.h"

// The defaults and ranges below are plain text. They repeat the initial values in MeasureOptions
// and the limits passed to ParseInt and ParseWhole, so a change there needs one here too.
const char* const kMeasureUsage =
    "usage: tarnwell-measure [OPTION]... FILE...\n"
    "       tarnwell-measure [OPTION]... --files-from LIST [FILE]...\n"
    "Measures the mean grey level inside a circle of each BMP file, as the inspection window does.\n"
    "  --center X,Y         circle centre in whole image pixels (default 100,100)\n"
    "  --radius R           circle radius in whole image pixels, 0 or more (default 50)\n"
    "  --ref D              reference density (default 128)\n"
    "  --tol T              tolerance (default 20)\n"
    "  --recipe FILE        circle, reference and tolerance from a recipe file; the four\n"
    "                       options above, when given as well, override it\n"
    "  --digits N           decimals of the mean and deviation, 0 to 17 (default 2)\n"
    "  --stats              add the columns pixels, min, max and stddev\n"
    "  --as-loaded          measure each picture at its own size, colour on its grey levels,\n"
    "                       instead of resetting it to 512 x 480 grey as the window does\n"
    "  --format F           tsv (default), csv (RFC 4180) or jsonl (one JSON object a file)\n"
    "  --files-from LIST    also measure the files named in LIST, one a line (- is standard input)\n"
    "  -0, --null           names in LIST end with a NUL byte instead of a newline\n"
    "  --jobs N             files measured at once, 1 to 1024 (default: one per core)\n"
    "  --memory-budget MIB  memory for pictures being measured at once, in MiB (default 1024)\n"
    "  --quiet              no progress line and no summary on stderr\n"
    "  --results TARGET     also store a row per file in TARGET: an SQLite file, or a PostgreSQL\n"
    "                       server by a postgresql:// URI (password in PGPASSFILE, never the URI)\n"
    "  --station NAME       the station the rows are stored for (default: the host name)\n"
    "  --version            print the version and exit\n"
    "  --help               print this help and exit\n"
    "Prints a header and one row per file, in the order given:\n"
    "  file width height depth kind format mean verdict ms [pixels min max stddev]\n"
    "  kind 0 grey, 1 colour, as loaded; format ok, reset, as-loaded or load-error;\n"
    "  mean \"error\" and verdict \"-\" when no pixel lies inside the circle (see tarnwell-measure(1)).\n"
    "In TSV a backslash, tab, newline or other control character of a name is written \\\\, \\t, \\n, \\xHH.\n"
    "Exit status: 0 all OK, 1 any NG or without a measurement, 2 any file not loaded, output that\n"
    "could not be written or bad arguments.\n";

namespace {

// Accepts text only if strtod uses all of it: "1e2" gives 100, while "12abc" stops at the "a" and
// is refused. *value is written even on failure, so callers must go by the result.
bool ParseDouble(const std::string& text, double* value) {
  // With empty text strtod would convert nothing and still leave end at the terminating NUL, which
  // would pass as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an older error would
  // otherwise count against this number.
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan" without an error; isfinite refuses them.
  return errno == 0 && *end == '\0' && std::isfinite(*value);
}

// A whole number from low to high, kept as a double (the circle's fields are doubles).
bool ParseWhole(const std::string& text, double low, double high, double* value) {
  // Parsed into a local, so *value keeps its old content when the text is refused. The test is on
  // the value and not the spelling: "50.0" passes, "50.5" fails because its floor is 50.
  double number = 0;
  if (!ParseDouble(text, &number) || number != std::floor(number) || number < low || number > high) return false;
  *value = number;
  return true;
}

bool ParseInt(const std::string& text, int low, int high, int* value) {
  // A double holds every 32-bit int exactly, and the range check has passed before the cast, so
  // the cast loses nothing.
  double number = 0;
  if (!ParseWhole(text, low, high, &number)) return false;
  *value = static_cast<int>(number);
  return true;
}

bool ParseFormat(const std::string& text, OutputFormat* format) {
  if (text == "tsv")
    *format = OutputFormat::kTsv;
  else if (text == "csv")
    *format = OutputFormat::kCsv;
  else if (text == "jsonl")
    *format = OutputFormat::kJsonLines;
  else
    return false;
  return true;
}

// Which of the options a recipe also gives were on the command line.
struct GivenOptions {
  // Flags are needed because a value alone does not show where it came from: --radius 50 equals
  // the documented default, yet must still win over a recipe's radius.
  bool center = false;
  bool radius = false;
  bool reference = false;
  bool tolerance = false;
};

// The recipe's circle and criteria where no option gave them.
bool TakeRecipe(const std::string& path, const GivenOptions& given, MeasureOptions& options, std::string* error) {
  RecipeProblem problem;
  const std::optional<RecipeFile> file = ReadRecipeFile(path, problem);
  if (!file) {
    *error = "--recipe " + path + ": " + DescribeRecipeProblem(problem);
    return false;
  }
  const Recipe& recipe = file->recipe;
  options.recipe = recipe.name;
  // The centre is taken or left as a pair, since --center gives both coordinates.
  if (!given.center) options.centerX = recipe.circle.centerX, options.centerY = recipe.circle.centerY;
  if (!given.radius) options.radius = recipe.circle.radius;
  if (!given.reference) options.reference = recipe.criteria.reference;
  if (!given.tolerance) options.tolerance = recipe.criteria.tolerance;
  return true;
}

}  // namespace

std::optional<MeasureOptions> ParseMeasureOptions(const std::vector<std::string>& arguments, std::string* error) {
  MeasureOptions options;
  bool onlyFiles = false;
  std::optional<std::string> recipe;
  GivenOptions given;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    // Rewritten so that the flag table below handles both spellings. After "--" it stays as it is
    // and names a file.
    if (!onlyFiles && argument == "-0") argument = "--null";
    // Anything that does not begin with two dashes is a file name, including "-" and "-x"; "--"
    // itself goes on to the next test.
    if (onlyFiles || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      options.files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      onlyFiles = true;
      continue;
    }
    // Compared with the whole argument, before any "=" is split off. So "--stats=1" matches no
    // flag, is split below and ends as an unknown option.
    bool* flag = argument == "--help"        ? &options.help
                 : argument == "--version"   ? &options.version
                 : argument == "--stats"     ? &options.stats
                 : argument == "--as-loaded" ? &options.asLoaded
                 : argument == "--quiet"     ? &options.quiet
                 : argument == "--null"      ? &options.nulSeparated
                                             : nullptr;
    if (flag) {
      *flag = true;
      continue;
    }
    std::string value;
    // Both "--radius=50" and "--radius 50" work. Only the first "=" splits, so a value may contain
    // more of them. The second form takes the next argument whatever it looks like, even if it
    // begins with dashes.
    if (const auto equals = argument.find('='); equals != std::string::npos) {
      value = argument.substr(equals + 1);
      argument.resize(equals);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      *error = argument + " needs a value";
      return std::nullopt;
    }
    bool valid = true;
    if (argument == "--center") {
      const auto comma = value.find(',');
      given.center = true;
      // Split at the first comma. "1,2,3" leaves "2,3" for the second number, which ParseDouble
      // refuses because of the comma.
      valid = comma != std::string::npos && ParseWhole(value.substr(0, comma), INT_MIN, INT_MAX, &options.centerX) &&
              ParseWhole(value.substr(comma + 1), INT_MIN, INT_MAX, &options.centerY);
    } else if (argument == "--radius") {
      given.radius = true;
      valid = ParseWhole(value, 0, INT_MAX, &options.radius);
    } else if (argument == "--ref") {
      given.reference = true;
      valid = ParseDouble(value, &options.reference);
    } else if (argument == "--tol") {
      given.tolerance = true;
      valid = ParseDouble(value, &options.tolerance);
    } else if (argument == "--digits") {
      valid = ParseInt(value, 0, 17, &options.digits);
    } else if (argument == "--jobs") {
      valid = ParseInt(value, 1, 1024, &options.jobs);
    } else if (argument == "--format") {
      valid = ParseFormat(value, &options.format);
    } else if (argument == "--memory-budget") {
      int mebibytes = 0;
      // The upper limit of 2^24 MiB becomes 2^44 bytes. Widening to 64 bits before the shift
      // matters: 4096 MiB is already 2^32 bytes, too many for a 32-bit int.
      valid = ParseInt(value, 1, 1 << 24, &mebibytes);
      options.memoryBudgetBytes = std::uint64_t(mebibytes) << 20;
    } else if (argument == "--recipe") {
      // A second recipe or file list is an error, while for the other options with a value the
      // last one given wins.
      if (recipe) {
        *error = "--recipe given twice";
        return std::nullopt;
      }
      valid = !value.empty();
      recipe = value;
    } else if (argument == "--files-from") {
      if (options.filesFrom) {
        *error = "--files-from given twice";
        return std::nullopt;
      }
      valid = !value.empty();
      options.filesFrom = value;
    } else if (argument == "--results") {
      valid = !value.empty();
      options.results = value;
    } else if (argument == "--station") {
      valid = !value.empty();
      options.station = value;
    } else {
      *error = "unknown option " + argument;
      return std::nullopt;
    }
    // One message serves all the options above. A value already stored in options does no harm,
    // because nothing is returned.
    if (!valid) {
      const bool whole = argument == "--center" || argument == "--radius";
      *error = "invalid value for " + argument + ": \"" + value + "\"" +
               (whole ? argument == "--radius" ? " (a whole number of pixels, 0 or more)" : " (whole pixels X,Y)" : "");
      return std::nullopt;
    }
  }
  if (recipe && !TakeRecipe(*recipe, given, options, error)) return std::nullopt;
  if (options.nulSeparated && !options.filesFrom) {
    *error = "-0 needs --files-from";
    return std::nullopt;
  }
  if (!options.station.empty() && !options.results) {
    *error = "--station needs --results";
    return std::nullopt;
  }
  // --help and --version need no files. A file list is enough here even if it later turns out to
  // hold no names.
  if (options.files.empty() && !options.filesFrom && !options.help && !options.version) {
    *error = "no files given";
    return std::nullopt;
  }
  return options;
}
