/*
 * Turns the text of --results into a target and works out the defaults for a station's name and
 * its spool file. Nothing here opens a file or a connection: a URI is only parsed by libpq, and
 * the option list it returns serves both the password check and the text that messages may show.
 * The spool path takes the station name as given, so the name has to pass CheckStationName first.
 */
#include "results/results_target.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// host:port/db or the service, from libpq's own reading of the URI.
std::string ServerDisplay(const PQconninfoOption* options) {
  std::string host, port, dbname, service;
  for (const PQconninfoOption* option = options; option->keyword; ++option) {
    // libpq lists every option it knows and leaves val null where the URI does not set it.
    if (!option->val) continue;
    const std::string keyword = option->keyword;
    // A host name wins over hostaddr whichever comes first in the list.
    if (keyword == "host" || (keyword == "hostaddr" && host.empty()))
      host = option->val;
    else if (keyword == "port")
      port = option->val;
    else if (keyword == "dbname")
      dbname = option->val;
    else if (keyword == "service")
      service = option->val;
  }
  std::string display = "postgresql://" + host + (port.empty() ? "" : ":" + port) + "/" + dbname;
  if (!service.empty()) display += " (service " + service + ")";
  return display;
}

}  // namespace

std::optional<ResultsTarget> ParseResultsTarget(const std::string& text, std::string* error) {
  if (text.empty()) {
    *error = "--results needs a file or a postgresql:// URI";
    return std::nullopt;
  }
  if (!StartsWith(text, "postgresql://") && !StartsWith(text, "postgres://"))
    return ResultsTarget{ResultsTarget::Kind::kSqlite, text, text};

  char* parseError = nullptr;
  // The list is freed on each return below.
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(text.c_str(), &parseError),
                                                                             &PQconninfoFree);
  if (!options) {
    // libpq's reason names the part it could not read, never the whole URI.
    *error = "--results: not a valid PostgreSQL URI" +
             (parseError ? std::string(": ") + parseError : std::string(" (out of memory)"));
    if (!error->empty() && error->back() == '\n') error->pop_back();
    PQfreemem(parseError);
    return std::nullopt;
  }
  for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
    // Looking at parsed options catches both user:pw@host and ?password=pw. An empty password
    // passes.
    if (std::string(option->keyword) == "password" && option->val && *option->val) {
      *error =
          "--results: the URI holds a password, which anyone can read in the process list; "
          "put it in a password file (PGPASSFILE, ~/.pgpass) or a service file (PGSERVICEFILE) instead";
      return std::nullopt;
    }
  }
  return ResultsTarget{ResultsTarget::Kind::kPostgres, text, ServerDisplay(options.get())};
}

std::string CheckStationName(const std::string& name) {
  if (name.empty() || name.size() > 64) return "a station name has 1 to 64 characters";
  if (name.front() == '.' || name.front() == '-') return "a station name does not start with '.' or '-'";
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    // Refusing '/' keeps the name a single path component in DefaultSpoolPath.
    if (!allowed) return "a station name has only letters, digits, '.', '_' and '-'";
  }
  return "";
}

std::string DefaultStationName() {
  // The zeroed extra byte ends the string even when gethostname fills the rest.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  const std::string name = host;
  return CheckStationName(name).empty() ? name : "";
}

std::string DefaultSpoolPath(const std::string& station) {
  std::string state;
  // A relative XDG_STATE_HOME is ignored, so the spool does not depend on the working directory.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    state = xdg;
  } else {
    const char* home = std::getenv("HOME");
    state = std::string(home ? home : "") + "/.local/state";
  }
  return state + "/tarnwell/spool-" + station + ".sqlite";
}
