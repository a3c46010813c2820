/*
 * Turns the text of --results into a ResultsTarget, and supplies the default station name and
 * spool path. The text is sorted by its shape alone: a URI and key=value words go through libpq's
 * parser, anything else has to end like an SQLite file. Nothing is opened or connected to here.
 * Error texts are built with care for credentials: a text that might hold one is either not quoted
 * or has its secrets replaced first. The functions share no state, but DefaultSpoolPath puts the
 * station name into a path as it is, so the name must have passed CheckStationName.
 */
#include "results/results_target.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Searching backwards from position 0 can match only at the very start, so a long text is not
// scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// host:port/db or the service, from libpq's own reading of the URI.
std::string ServerDisplay(const PQconninfoOption* options) {
  std::string host, port, dbname, service;
  for (const PQconninfoOption* option = options; option->keyword; ++option) {
    // PQconninfoParse inserts no defaults: an option the text does not give has a null val, so the
    // display names only what was given.
    if (!option->val) continue;
    const std::string keyword = option->keyword;
    // host wins over hostaddr in either order: it overwrites, while hostaddr only fills an empty
    // place.
    if (keyword == "host" || (keyword == "hostaddr" && host.empty()))
      host = option->val;
    else if (keyword == "port")
      port = option->val;
    else if (keyword == "dbname")
      dbname = option->val;
    else if (keyword == "service")
      service = option->val;
  }
  if (host.empty() && port.empty() && dbname.empty() && !service.empty()) return "service " + service;
  std::string display = "postgresql://" + host + (port.empty() ? "" : ":" + port) + "/" + dbname;
  if (!service.empty()) display += " (service " + service + ")";
  return display;
}

// The suffix must be given in lower case, since only the text is lowered: "RUN.DB" ends with
// ".db".
bool EndsWith(const std::string& text, const char* suffix) {
  const std::string end = suffix;
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i]) return false;
  return true;
}

// What a target may hold that no message may show: the URI's password (raw and percent-decoded)
// and every value of a password keyword, however the text is spelled.
std::vector<std::string> Secrets(const std::string& text) {
  std::vector<std::string> secrets;
  // Keeps a secret as written and, if different, percent-decoded: "p%40ss" also gives "p@ss". An
  // empty one is dropped, because WithoutSecrets would find it at every position and never finish.
  const auto add = [&](std::string secret) {
    if (secret.empty()) return;
    secrets.push_back(secret);
    std::string decoded;
    for (std::size_t i = 0; i < secret.size(); ++i) {
      if (secret[i] == '%' && i + 2 < secret.size() && std::isxdigit(static_cast<unsigned char>(secret[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(secret[i + 2]))) {
        decoded += static_cast<char>(std::stoi(secret.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += secret[i];
      }
    }
    if (decoded != secret) secrets.push_back(decoded);
  };
  // user:password@ after the scheme's colon, with one slash, two or none.
  if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
    std::size_t from = colon + 1;
    while (from < text.size() && text[from] == '/') ++from;
    const std::size_t at = text.find('@', from);
    const std::size_t end = text.find_first_of("/?", from);
    if (at != std::string::npos && (end == std::string::npos || at < end)) {
      const std::size_t separator = text.find(':', from);
      if (separator != std::string::npos && separator < at) add(text.substr(separator + 1, at - separator - 1));
    }
  }
  // password=VALUE in a query (up to '&') or in key=value words (up to a blank, or quoted).
  for (std::size_t at = 0; (at = text.find("password", at)) != std::string::npos; at += 8) {
    // The search steps by 8, the length of "password", and is not tied to whole words, so the
    // value of sslpassword= is found as well.
    std::size_t value = at + 8;
    while (value < text.size() && text[value] == ' ') ++value;
    if (value >= text.size() || text[value] != '=') continue;
    ++value;
    while (value < text.size() && text[value] == ' ') ++value;
    std::size_t end = value;
    // A quote that is never closed takes the rest of the text as the secret, rather too much than
    // too little.
    if (value < text.size() && text[value] == '\'') {
      end = text.find('\'', value + 1);
      add(text.substr(value + 1, end == std::string::npos ? std::string::npos : end - value - 1));
      continue;
    }
    while (end < text.size() && text[end] != '&' && text[end] != ' ' && text[end] != '#') ++end;
    add(text.substr(value, end - value));
  }
  return secrets;
}

// libpq's reason with anything of the target's secrets taken out.
std::string WithoutSecrets(std::string message, const std::string& text) {
  for (const std::string& secret : Secrets(text))
    for (std::size_t at; (at = message.find(secret)) != std::string::npos;) message.replace(at, secret.size(), "***");
  if (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

// libpq's key=value words: a first word of letters and underscores followed by '='.
bool LooksLikeKeywords(const std::string& text) {
  // "host = db1" passes, "results.db" stops at the dot and does not. In an empty or blank text
  // both positions are npos, which the next test turns into false.
  std::size_t at = text.find_first_not_of(' ');
  const std::size_t start = at;
  while (at < text.size() && (std::isalpha(static_cast<unsigned char>(text[at])) || text[at] == '_')) ++at;
  if (at == start || at == std::string::npos) return false;
  while (at < text.size() && text[at] == ' ') ++at;
  return at < text.size() && text[at] == '=';
}

const char* const kForms =
    "give an SQLite file ending in .sqlite, .sqlite3 or .db, a postgresql://HOST/DB URI, or libpq's "
    "key=value words (service=NAME, host=HOST dbname=DB)";

}  // namespace

std::optional<ResultsTarget> ParseResultsTarget(const std::string& text, std::string* error) {
  if (text.empty()) {
    *error = std::string("--results needs a target: ") + kForms;
    return std::nullopt;
  }
  const bool uri = StartsWith(text, "postgresql://") || StartsWith(text, "postgres://");
  if (!uri && (StartsWith(text, "postgresql:") || StartsWith(text, "postgres:"))) {
    // A slash short of a URI: never a file name, and never shown, since it may hold a password.
    *error = "--results: a PostgreSQL URI starts with postgresql:// (two slashes)";
    return std::nullopt;
  }
  // Keywords are tested before file endings, so a name such as "data=1.db" is read as key=value
  // words and not as a file.
  const bool keywords = !uri && LooksLikeKeywords(text);
  if (!uri && !keywords) {
    if (EndsWith(text, ".sqlite") || EndsWith(text, ".sqlite3") || EndsWith(text, ".db"))
      return ResultsTarget{ResultsTarget::Kind::kSqlite, text, text};
    // A ':', '@' or '=' may mean a mistyped connection text with a credential in it, so such a
    // text is not quoted back.
    const bool showable = text.find_first_of(":@=") == std::string::npos;
    *error = "--results: " + (showable ? "\"" + text + "\" names" : std::string("the target names")) +
             " neither an SQLite file nor a PostgreSQL server; " + kForms;
    return std::nullopt;
  }

  char* parseError = nullptr;
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(text.c_str(), &parseError),
                                                                             &PQconninfoFree);
  if (!options) {
    // libpq's reason may quote the whole text: what could be a secret is taken out of it.
    *error = std::string("--results: not a valid PostgreSQL ") + (uri ? "URI" : "connection string") +
             (parseError ? ": " + WithoutSecrets(parseError, text) : std::string(" (out of memory)"));
    PQfreemem(parseError);
    return std::nullopt;
  }
  for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
    // An empty password is let through, since it reveals nothing.
    if (std::string(option->keyword) == "password" && option->val && *option->val) {
      *error = std::string("--results: the ") + (uri ? "URI" : "connection string") +
               " holds a password, which anyone can read in the process list; "
               "put it in a password file (PGPASSFILE, ~/.pgpass) or a service file (PGSERVICEFILE) instead";
      return std::nullopt;
    }
  }
  return ResultsTarget{ResultsTarget::Kind::kPostgres, text, ServerDisplay(options.get())};
}

std::string CheckStationName(const std::string& name) {
  if (name.empty() || name.size() > 64) return "a station name has 1 to 64 characters";
  if (name.front() == '.' || name.front() == '-') return "a station name does not start with '.' or '-'";
  // Plain ASCII ranges keep the check independent of the locale; leaving out '/' keeps the name
  // inside one folder when it becomes part of a file name.
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return "a station name has only letters, digits, '.', '_' and '-'";
  }
  return "";
}

std::string DefaultStationName() {
  // The zeroed array and the length one short keep the name terminated even if gethostname cuts it
  // off.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  const std::string name = host;
  return CheckStationName(name).empty() ? name : "";
}

std::string DefaultSpoolPath(const std::string& station) {
  std::string state;
  // Only an absolute XDG_STATE_HOME counts: /var/st with station line3 gives
  // /var/st/tarnwell/spool-line3.sqlite. A relative one falls back to HOME.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    state = xdg;
  } else {
    const char* home = std::getenv("HOME");
    state = std::string(home ? home : "") + "/.local/state";
  }
  return state + "/tarnwell/spool-" + station + ".sqlite";
}
