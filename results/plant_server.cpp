/*
 * Talks to PostgreSQL through libpq's nonblocking calls, so that waits end at a deadline or when
 * stop_ is set. Ready (to ship) or ReadyToRead (to query) opens connection_ through Connect and
 * Resolve and has to succeed before the other calls. Statements pass through Run, which sends,
 * flushes and collects results; timedOut_ and lastSqlState_ carry the cause of a failure to
 * ShippingFailed, which rolls back or disconnects and picks the outcome. After a disconnect, Ready
 * or ReadyToRead has to be called again.
 */
#include "results/plant_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "posix/regular_file.h"
#include "results/events_schema.h"
#include "results/ng_picture_schema.h"
#include "results/pg_result.h"
#include "results/results_schema.h"

namespace {

// libpq's messages end with a newline and may run over lines; one line reads better in a log.
std::string OneLine(const char* message) {
  // A null message becomes empty text. The trailing line ends go first, so two lines "a" and "b"
  // come out as "a b" with no blank at the end.
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// The shortest text that reads back as the same double, so the server holds what was measured.
void AppendNumber(std::string& out, double value) {
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer suffices. to_chars writes no terminator; the returned end pointer bounds the
  // append.
  char text[32];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A field of COPY's text format: backslash, tab and line ends escaped; \N is NULL.
void AppendCopyText(std::string& out, const std::string& text) {
  // Without the escapes a tab in a text would start a new field and a line end a new row. A text
  // of the two characters \N goes out as \\N and so is not taken for NULL.
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

// Writes one line of COPY text. COPY matches fields to columns by position, so the order here has
// to follow kInspectionColumns, which both COPY statements name.
void AppendRow(std::string& out, const InspectionRow& row) {
  const Measurement& m = row.measurement;
  const auto tab = [&] { out += '\t'; };
  AppendCopyText(out, row.station);
  tab();
  out += std::to_string(row.seq);
  tab();
  out += UtcTimeText(UtcMilliseconds(m.time));
  tab();
  AppendCopyText(out, m.source);
  tab();
  AppendCopyText(out, m.recipe);
  for (const double value :
       {m.circle.centerX, m.circle.centerY, m.circle.radius, m.criteria.reference, m.criteria.tolerance}) {
    tab();
    AppendNumber(out, value);
  }
  tab();
  // A missing mean goes as NULL, not as 0, so that it cannot be mistaken for a measured value.
  if (m.mean)
    AppendNumber(out, *m.mean);
  else
    out += "\\N";
  tab();
  // kNone has no word of its own in the table: it goes as NULL, which the period reader turns back
  // into kNone.
  out += m.verdict == Verdict::kNone ? std::string("\\N") : std::string(VerdictName(m.verdict));
  tab();
  AppendNumber(out, m.processingTimeUs);
  tab();
  if (row.image)
    AppendCopyText(out, *row.image);
  else
    out += "\\N";
  tab();
  AppendCopyText(out, m.partId);
  tab();
  AppendCopyText(out, m.lot);
  tab();
  out += row.loadError ? std::to_string(*row.loadError) : "\\N";
  out += '\n';
}

// PostgreSQL's SQLSTATE codes. The first turns a failed schema step into advice for the user; the
// second sends Ship through the staging table.
constexpr const char* kInsufficientPrivilege = "42501";
constexpr const char* kUniqueViolation = "23505";

// A row's content the server will never take, whatever the retry: data exceptions (a character
// its encoding lacks, a value out of range), integrity constraints (a check), program limits.
bool RefusesContent(const std::string& sqlState) {
  // The first two characters of a SQLSTATE are its class. So 22021 (a character outside the
  // encoding) and 23514 (a check) are refusals, while 53100 (disk full) is not and can be retried.
  // 23505 is left out because Ship resolves a key that is already there itself.
  return sqlState.rfind("22", 0) == 0 || (sqlState.rfind("23", 0) == 0 && sqlState != "23505") ||
         sqlState.rfind("54", 0) == 0;
}

// Each row goes through a temporary table of the connection: COPY fills it at COPY's speed,
// one statement takes what the server does not have yet.
const std::string kCreateStaging = R"sql(
CREATE TEMPORARY TABLE IF NOT EXISTS tarnwell_staging (
  station text, seq bigint, time timestamp(3) with time zone, source text, recipe text,
  center_x double precision, center_y double precision, radius double precision,
  reference double precision, tolerance double precision, mean double precision, verdict text,
  processing_time_us double precision, image text, part_id text, lot text, load_error integer
) ON COMMIT DELETE ROWS
)sql";

// The staging table has no unique key, so this COPY cannot fail on a row the server already has,
// unlike the direct one below.
const std::string kCopyIn = std::string("COPY tarnwell_staging (") + kInspectionColumns + ") FROM STDIN";
const std::string kCopyDirect = std::string("COPY inspections (") + kInspectionColumns + ") FROM STDIN";
// Rows whose key is taken are skipped without an error; the number inserted, compared with the
// batch, tells Ship whether there were such rows.
const std::string kInsertStaged = std::string("INSERT INTO inspections (") + kInspectionColumns + ") SELECT " +
                                  kInspectionColumns + " FROM tarnwell_staging ON CONFLICT (station, seq) DO NOTHING";
// The staged rows whose key the server holds with other content: kept in the quarantine, named.
const std::string kQuarantineClashes = std::string(R"sql(
WITH clash AS (
  SELECT s.* FROM tarnwell_staging s JOIN inspections i ON i.station = s.station AND i.seq = s.seq
  WHERE (i.time, i.source, i.recipe, i.center_x, i.center_y, i.radius, i.reference, i.tolerance, i.mean,
         i.verdict, i.processing_time_us, i.image, i.part_id, i.lot, i.load_error)
    IS DISTINCT FROM (s.time, s.source, s.recipe, s.center_x, s.center_y, s.radius, s.reference, s.tolerance,
         s.mean, s.verdict, s.processing_time_us, s.image, s.part_id, s.lot, s.load_error)
), kept AS (
  INSERT INTO inspections_quarantine ()sql") +
                                       kInspectionColumns + R"sql(, reason)
  SELECT )sql" + kInspectionColumns + R"sql(, 'the server has another row of this station and seq'
  FROM clash ON CONFLICT DO NOTHING
)
SELECT seq FROM clash ORDER BY seq
)sql";

// A lookup that could not be cancelled still writes into its request: kept here until the end.
std::mutex abandonedMutex;
// The type is void because the request's struct is local to Resolve; a shared_ptr still destroys
// it correctly. The mutex is needed since PlantServer objects on several threads share this list.
std::vector<std::shared_ptr<void>> abandoned;

// The host names of a comma-separated list (libpq's multi-host form).
std::vector<std::string> Split(const std::string& list) {
  // Empty items are kept, so that hosts and ports stay matched by position: "a,,b" gives three
  // items, and an empty list gives one empty item.
  std::vector<std::string> items;
  std::size_t from = 0;
  for (std::size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
    items.push_back(list.substr(from, comma - from));
  items.push_back(list.substr(from));
  return items;
}

std::string Join(const std::vector<std::string>& items) {
  std::string list;
  for (std::size_t i = 0; i < items.size(); ++i) list += (i ? "," : "") + items[i];
  return list;
}

// The carriage return counts as blank, so a service file with Windows line ends reads the same.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A service's words as libpq's service files give them (PGSERVICEFILE or ~/.pg_service.conf, then
// PGSYSCONFDIR's pg_service.conf; the first that has the service), to find its host: a host left
// to libpq would be looked up there without a bound. Empty when none is found.
std::map<std::string, std::string> ServiceWords(const std::string& service) {
  std::vector<std::string> files;
  if (const char* file = std::getenv("PGSERVICEFILE"); file && *file)
    files.push_back(file);
  else if (const char* home = std::getenv("HOME"); home && *home)
    files.push_back(std::string(home) + "/.pg_service.conf");
  if (const char* folder = std::getenv("PGSYSCONFDIR"); folder && *folder)
    files.push_back(std::string(folder) + "/pg_service.conf");
  for (const std::string& file : files) {
    const posix::TextFile read = posix::ReadTextFile(file, 1 << 20);
    // A file that is absent, unreadable or beyond the 1 MiB limit is passed over, and the next one
    // is tried.
    if (!read.Ok()) continue;
    std::map<std::string, std::string> words;
    bool inService = false, found = false;
    std::istringstream lines(read.text);
    for (std::string line; std::getline(lines, line);) {
      line = Trimmed(line);
      if (line.empty() || line[0] == '#') continue;
      if (line[0] == '[') {
        // A line of a lone "[" fails the test for "]" first, so the length given to substr cannot
        // wrap below zero.
        inService = line.back() == ']' && line.substr(1, line.size() - 2) == service;
        // The header alone makes the service found, so a section without words still ends the
        // search at this file. A later header of another service turns inService off again.
        found |= inService;
        continue;
      }
      const std::size_t equals = line.find('=');
      // Split at the first equals sign, so a value may contain others.
      if (inService && equals != std::string::npos)
        words[Trimmed(line.substr(0, equals))] = Trimmed(line.substr(equals + 1));
    }
    if (found) return words;
  }
  return {};
}

// The buffer has the size of an IPv6 address, the larger of the two forms that inet_pton may
// write.
bool IsNumericAddress(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

PlantServer::PlantServer(std::string uri, std::string display, const std::atomic<bool>& stop,
                         std::chrono::milliseconds timeout)
    : uri_(std::move(uri)), display_(std::move(display)), stop_(stop), timeout_(timeout) {}

PlantServer::~PlantServer() { Disconnect(); }

// May be called repeatedly, since the pointer is cleared. Closing the session makes the server
// roll back a transaction still open, which the callers of EnsureSchema rely on when it fails
// halfway.
void PlantServer::Disconnect() {
  if (connection_) PQfinish(connection_);
  connection_ = nullptr;
}

std::string PlantServer::Failure(const std::string& what) const {
  // The message lives in the connection, so Failure has to come before Disconnect. Without a
  // connection the text is "out of memory", the case in which libpq could not even create one.
  return what + " " + display_ + ": " + (connection_ ? OneLine(PQerrorMessage(connection_)) : "out of memory");
}

std::string PlantServer::WaitFailure(Wait wait) {
  // Set for both causes, so that a stop clears the flag and ShippingFailed does not take it for a
  // timeout, on which the caller would shrink its batches.
  timedOut_ = wait == Wait::kTimedOut;
  return wait == Wait::kStopped ? "stopped" : "no answer from " + display_ + " within the timeout";
}

// Waits until the socket can be used, the deadline passes or stop_ is set. It does not read or
// write itself: the caller's next libpq call does, and also finds a broken connection.
PlantServer::Wait PlantServer::WaitForSocket(bool forWrite, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (stop_) return Wait::kStopped;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left is cut to 0 by the cast and counts as over.
    if (left.count() <= 0) return Wait::kTimedOut;
    // The socket is asked for on each turn, because libpq may open another one while it tries
    // several hosts. A wait to write also wakes for input, since a server waiting for its own
    // output to be read may take nothing more.
    pollfd socket{PQsocket(connection_), static_cast<short>(forWrite ? POLLOUT | POLLIN : POLLIN), 0};
    // Short slices, so that a stop is seen within a tenth of a second.
    const int ready = ::poll(&socket, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    // Zero (the slice is over) and a negative result (a signal, say) both go round again, where
    // stop and deadline are tested.
    if (ready > 0) return Wait::kReady;
  }
}

// Looks up host names before libpq sees them, because libpq's own lookup would block without a
// deadline. It appends matching lists of hosts, addresses and ports to the keywords, or leaves
// them alone and returns true when there is nothing to look up. False means that a lookup failed,
// ran out of time or was stopped.
bool PlantServer::Resolve(std::vector<std::string>* keywords, std::vector<std::string>* values, std::string* error) {
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(uri_.c_str(), nullptr),
                                                                             &PQconninfoFree);
  if (!options) return true;  // libpq says why when it connects
  std::string host, hostaddr, port, service;
  for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
    if (!option->val) continue;
    const std::string keyword = option->keyword;
    if (keyword == "host") host = option->val;
    if (keyword == "hostaddr") hostaddr = option->val;
    if (keyword == "port") port = option->val;
    if (keyword == "service") service = option->val;
  }
  // Where libpq finds them when the target does not say: a service, then the environment.
  if (service.empty() && std::getenv("PGSERVICE")) service = std::getenv("PGSERVICE");
  // take and the environment loop fill only what is still empty, so the target's own words win
  // over the service's, and those over the environment's.
  if (!service.empty()) {
    const std::map<std::string, std::string> words = ServiceWords(service);
    const auto take = [&](std::string& value, const char* keyword) {
      if (const auto found = words.find(keyword); value.empty() && found != words.end()) value = found->second;
    };
    take(host, "host");
    take(hostaddr, "hostaddr");
    take(port, "port");
  }
  for (const auto& [value, variable] : {std::pair{&host, "PGHOST"}, {&hostaddr, "PGHOSTADDR"}, {&port, "PGPORT"}})
    if (value->empty() && std::getenv(variable)) *value = std::getenv(variable);
  if (host.empty() || !hostaddr.empty()) return true;  // a socket, or the caller gave the addresses
  const std::vector<std::string> hosts = Split(host);
  const std::vector<std::string> ports = Split(port);
  // Hosts "a,b" with ports "5432,5433" are paired by position; with the single port "5432" both
  // hosts use it.
  const bool portEach = ports.size() == hosts.size() && hosts.size() > 1;
  const bool needed = std::any_of(hosts.begin(), hosts.end(), [](const std::string& h) {
    return !h.empty() && h[0] != '/' && h[0] != '@' && !IsNumericAddress(h);
  });
  if (!needed) return true;
  std::vector<std::string> newHosts, newAddresses, newPorts;
  // One deadline for all the names together, so a long host list does not multiply the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string& name = hosts[i];
    const std::string hostPort = portEach ? ports[i] : port;
    // Socket paths and numeric addresses need no lookup, but still take a place in each list; the
    // empty address tells libpq to use the host entry itself.
    if (name.empty() || name[0] == '/' || name[0] == '@' || IsNumericAddress(name)) {
      newHosts.push_back(name);
      newAddresses.push_back("");
      newPorts.push_back(hostPort);
      continue;
    }
    struct Lookup {
      std::string name;
      addrinfo hints{};
      gaicb request{};
    };
    // Shared, because a lookup that cannot be cancelled outlives this call. The name and the hints
    // sit beside the request, which holds bare pointers to them.
    const auto lookup = std::make_shared<Lookup>();
    lookup->name = name;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[] = {&lookup->request};
    // GAI_NOWAIT starts the lookup in the background and returns; the loop below asks for its
    // state and can give up on it.
    if (const int started = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); started != 0) {
      *error = "cannot connect to " + display_ + ": cannot look up " + name + ": " + gai_strerror(started);
      return false;
    }
    int state;
    while ((state = ::gai_error(&lookup->request)) == EAI_INPROGRESS) {
      const bool stopped = stop_.load();
      if (stopped || std::chrono::steady_clock::now() >= deadline) {
        // EAI_NOTCANCELED means the resolver is still at work and will write into the request, so
        // the request is parked. Otherwise it was cancelled or has just finished, and a result it
        // left is freed here.
        if (::gai_cancel(&lookup->request) == EAI_NOTCANCELED) {
          const std::lock_guard lock(abandonedMutex);
          abandoned.push_back(lookup);
        } else if (lookup->request.ar_result) {
          ::freeaddrinfo(lookup->request.ar_result);
        }
        if (stopped) {
          *error = "stopped";
        } else {
          // Set here because a lookup does not pass through WaitFailure, which does it for socket
          // waits.
          timedOut_ = true;
          *error = "cannot connect to " + display_ + ": the name " + name + " was not resolved within the timeout";
        }
        return false;
      }
      // A tenth of a second, like the slices of WaitForSocket. What gai_suspend returns does not
      // matter, since the loop asks gai_error again.
      const timespec slice{0, 100'000'000};
      ::gai_suspend(list, 1, &slice);
    }
    if (state != 0) {
      *error = "cannot connect to " + display_ + ": cannot look up " + name + ": " + gai_strerror(state);
      return false;
    }
    std::vector<std::string> addresses;
    for (const addrinfo* address = lookup->request.ar_result; address; address = address->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw =
          address->ai_family == AF_INET
              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address->ai_addr)->sin_addr)
              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address->ai_addr)->sin6_addr);
      // The family is tested first, so raw is read only for the two kinds of address it was made
      // for. An address already in the list is not added a second time.
      if ((address->ai_family == AF_INET || address->ai_family == AF_INET6) &&
          ::inet_ntop(address->ai_family, raw, text, sizeof text) &&
          std::find(addresses.begin(), addresses.end(), text) == addresses.end())
        addresses.push_back(text);
    }
    ::freeaddrinfo(lookup->request.ar_result);
    // Each address is one more host for libpq, under the host's name (for TLS and the password
    // file), tried in order as libpq tries a name's addresses.
    for (const std::string& address : addresses) {
      newHosts.push_back(name);
      newAddresses.push_back(address);
      newPorts.push_back(hostPort);
    }
  }
  // The lists need equal lengths, or libpq refuses them. With port 5432, "db,/run/pg" where db has
  // the addresses A and B becomes hosts "db,db,/run/pg", addresses "A,B," and ports
  // "5432,5432,5432".
  keywords->insert(keywords->end(), {"host", "hostaddr"});
  values->insert(values->end(), {Join(newHosts), Join(newAddresses)});
  // Without a port in any source the keyword is left out, and libpq uses its default.
  if (!port.empty()) {
    keywords->push_back("port");
    values->push_back(Join(newPorts));
  }
  return true;
}

bool PlantServer::Connect(std::string* error) {
  // Cleared before Resolve, which may set it; a timeout of an earlier attempt would otherwise
  // still be reported.
  timedOut_ = false;
  // The URI is expanded by libpq itself; after it come only the host's addresses resolved here,
  // our name for pg_stat_activity, and UTF-8, the text we send.
  std::vector<std::string> keywords{"dbname"}, values{uri_};
  if (!Resolve(&keywords, &values, error)) return false;
  keywords.insert(keywords.end(), {"fallback_application_name", "client_encoding"});
  values.insert(values.end(), {"tarnwell", "UTF8"});
  std::vector<const char*> keywordPointers, valuePointers;
  // The pointers are taken once both vectors are complete: adding to them could move the strings,
  // and a short string keeps its characters inside itself.
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    keywordPointers.push_back(keywords[i].c_str());
    valuePointers.push_back(values[i].c_str());
  }
  // libpq finds the end of both arrays by the null entry.
  keywordPointers.push_back(nullptr);
  valuePointers.push_back(nullptr);
  // The 1 lets libpq expand the dbname value as a connection string. Keywords that come after it
  // override what the string says, which is how the addresses found by Resolve take effect.
  connection_ = PQconnectStartParams(keywordPointers.data(), valuePointers.data(), 1);
  if (!connection_ || PQstatus(connection_) == CONNECTION_BAD) {
    *error = Failure("cannot connect to");
    Disconnect();
    return false;
  }
  // Counted anew after the lookup, so connecting may take up to twice timeout_ in all.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  // libpq asks that the first wait be for writing, before PQconnectPoll is called for the first
  // time.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      *error = Failure("cannot connect to");
      Disconnect();
      return false;
    }
    const Wait wait = WaitForSocket(state == PGRES_POLLING_WRITING, deadline);
    if (wait != Wait::kReady) {
      *error = WaitFailure(wait);
      Disconnect();
      return false;
    }
    state = PQconnectPoll(connection_);
  }
  // The server's notices (a shutdown's "terminating connection") would go to stderr; what matters
  // of them comes back as the failure of the statement.
  PQsetNoticeProcessor(
      connection_, [](void*, const char*) {}, nullptr);
  // In blocking mode sending a large batch would wait inside libpq, where neither the deadline nor
  // a stop is seen.
  if (PQsetnonblocking(connection_, 1) != 0) {
    *error = Failure("cannot use");
    Disconnect();
    return false;
  }
  return true;
}

bool PlantServer::Flush(std::chrono::steady_clock::time_point deadline, std::string* error) {
  // A nonblocking send: read what the server says while the rest of a large batch goes out.
  for (int flushed; (flushed = PQflush(connection_)) != 0;) {
    if (flushed < 0) {
      *error = Failure("cannot send to");
      return false;
    }
    if (const Wait wait = WaitForSocket(true, deadline); wait != Wait::kReady) {
      *error = WaitFailure(wait);
      return false;
    }
    // Returns without waiting when there is nothing to read. When there is, taking it lets a
    // server go on that was held up by its own unread output.
    if (!PQconsumeInput(connection_)) {
      *error = Failure("lost");
      return false;
    }
  }
  return true;
}

// Collects the results of what was sent and returns the last one, which the caller has to clear,
// or null with *error set. *error has to be empty on entry, since any text in it at the end counts
// as a failure; Run clears it.
PGresult* PlantServer::Results(std::chrono::steady_clock::time_point deadline, std::string* error) {
  PGresult* last = nullptr;
  for (;;) {
    // PQgetResult would block while libpq is busy, so input is read under the deadline until a
    // whole result is there.
    while (PQisBusy(connection_)) {
      if (const Wait wait = WaitForSocket(false, deadline); wait != Wait::kReady) {
        PQclear(last);
        *error = WaitFailure(wait);
        return nullptr;
      }
      if (!PQconsumeInput(connection_)) {
        PQclear(last);
        *error = Failure("lost");
        return nullptr;
      }
    }
    PGresult* result = PQgetResult(connection_);
    if (!result) break;
    const ExecStatusType status = PQresultStatus(result);
    // Only the first error is kept, as the cause. The loop still reads on to the end, since the
    // connection takes no new statement, not even a ROLLBACK, before its results are used up.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN && error->empty()) {
      const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      lastSqlState_ = state ? state : "";
      *error = display_ + ": " + OneLine(PQresultErrorMessage(result));
    }
    PQclear(last);
    last = result;
    if (status == PGRES_COPY_IN) break;  // the data goes next; the rest comes after its end
  }
  if (!error->empty()) {
    PQclear(last);
    return nullptr;
  }
  if (!last) *error = Failure("no result from");
  return last;
}

// Sends one statement with text parameters and waits for its result. Clearing lastSqlState_ first
// means that a non-empty state afterwards comes from this statement; ShippingFailed has to save
// the state before it runs its ROLLBACK.
PGresult* PlantServer::Run(const std::string& sql, const std::vector<const char*>& values, std::string* error,
                           std::chrono::steady_clock::time_point deadline) {
  lastSqlState_.clear();
  error->clear();
  const bool sent = values.empty() ? PQsendQuery(connection_, sql.c_str())
                                   : PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(values.size()),
                                                       nullptr, values.data(), nullptr, nullptr, 0);
  if (!sent) {
    *error = Failure("cannot send to");
    return nullptr;
  }
  if (!Flush(deadline, error)) return nullptr;
  return Results(deadline, error);
}

// For statements outside a batch: each gets the full timeout_, while Ship and RunInTransaction
// share one deadline among theirs.
PGresult* PlantServer::Run(const std::string& sql, const std::vector<const char*>& values, std::string* error) {
  return Run(sql, values, error, std::chrono::steady_clock::now() + timeout_);
}

// Runs a COPY from start to end with data already in COPY's text format. False leaves the server's
// state in lastSqlState_, by which Ship tells a taken key from other failures.
bool PlantServer::Copy(const std::string& statement, const std::string& data,
                       std::chrono::steady_clock::time_point deadline, std::string* error) {
  ResultPointer start(Run(statement, {}, error, deadline), &PQclear);
  if (!start) return false;
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
    *error = Failure("no COPY from");
    return false;
  }
  constexpr std::size_t kChunk = 1 << 16;
  // Chunks need not end at a row: 150,000 bytes go as 65,536, 65,536 and 18,928. Small pieces keep
  // libpq's buffer from growing to the size of the batch at once.
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t size = std::min(kChunk, data.size() - at);
    const int put = PQputCopyData(connection_, data.data() + at, static_cast<int>(size));
    if (put < 0) {
      *error = Failure("cannot send to");
      return false;
    }
    // Zero means that nothing was queued because the buffer is full: after a flush the same chunk
    // is offered again, since at has not moved.
    if (put == 0) {
      if (!Flush(deadline, error)) return false;
      continue;
    }
    at += size;
  }
  for (int ended; (ended = PQputCopyEnd(connection_, nullptr)) != 1;) {
    if (ended < 0) {
      *error = Failure("cannot send to");
      return false;
    }
    if (!Flush(deadline, error)) return false;
  }
  // The end mark is only queued so far; the server finishes the COPY once it has received it.
  if (!Flush(deadline, error)) return false;
  // Errors in the rows themselves, such as a key already there, come with this result and not with
  // the chunks.
  ResultPointer done(Results(deadline, error), &PQclear);
  return static_cast<bool>(done);
}

// Compares type names as format_type spells them, modifiers included, so timestamp(3) and plain
// timestamp differ. Columns beyond the expected ones do not matter.
bool PlantServer::CheckColumnTypes(const std::string& table, std::span<const ColumnType> types, std::string* error) {
  ResultPointer columns(Run("SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a "
                            "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped",
                            {table.c_str()}, error),
                        &PQclear);
  if (!columns) return false;
  std::string wrong;
  for (const ColumnType& expected : types) {
    // Stays empty for a column that is not there, and for all of them when the table itself is
    // missing, since to_regclass then gives NULL and no rows match.
    std::string found;
    for (int row = 0; row < PQntuples(columns.get()); ++row)
      if (std::string(PQgetvalue(columns.get(), row, 0)) == expected.column) found = PQgetvalue(columns.get(), row, 1);
    if (found == expected.type || (expected.alsoAccepted && found == expected.alsoAccepted)) continue;
    wrong += std::string(wrong.empty() ? "" : ", ") + expected.column + " is " + (found.empty() ? "missing" : found) +
             " (needs " + expected.type + ")";
  }
  if (wrong.empty()) return true;
  *error = display_ + ": the table " + table +
           " has columns of other types than the rows need, which would store other values "
           "than measured: " +
           wrong + "; alter them or name another database (the rows stay in the spool)";
  return false;
}

bool PlantServer::EnsureSchema(std::string* error) {
  // One station at a time: a lock of the transaction, so that stations that start together do not
  // race to create the same table.
  const auto run = [&](const std::string& sql) { return ResultPointer(Run(sql, {}, error), &PQclear); };
  if (!run("BEGIN") || !run("SELECT pg_advisory_xact_lock(hashtext('tarnwell.schema_version'))")) return false;
  // Zero stands for a missing or empty schema_version, so that all the steps below run.
  int version = 0;
  {
    // Asked first, because selecting from a table that is not there is an error, after which
    // PostgreSQL refuses the rest of the transaction.
    ResultPointer exists = run("SELECT to_regclass('schema_version') IS NOT NULL");
    if (!exists) return false;
    if (std::string(PQgetvalue(exists.get(), 0, 0)) == "t") {
      ResultPointer found = run("SELECT coalesce(max(version), 0) FROM schema_version");
      if (!found) return false;
      version = std::atoi(PQgetvalue(found.get(), 0, 0));
    }
  }
  if (version > kResultsSchemaVersion) {
    *error = display_ + " has results schema version " + std::to_string(version) +
             ", made by a newer Tarnwell; this one knows versions up to " + std::to_string(kResultsSchemaVersion);
    return false;  // the caller disconnects, which ends the transaction
  }
  // Each later version adds its step here, from the version found to the next.
  const auto step = [&](const std::string& sql) {
    if (run(sql)) return true;
    if (lastSqlState_ == kInsufficientPrivilege)
      *error = display_ +
               " has no table inspections, and this user may not create it (nor bring one of an older "
               "version up to date) (" +
               *error +
               "); create it once as a user who may (any Tarnwell run with --results does), "
               "or grant this user CREATE on the schema";
    return false;
  };
  // The steps have to run in this order, as each builds on the one before; a database at version 2
  // starts with the events step. All share the transaction, so a failure in a later one undoes the
  // earlier ones too.
  if (version < 1 && !step(kPostgresSchemaV1)) return false;
  if (version < 2 && !step(kPostgresStepToV2)) return false;
  if (version < 3 && (!step(kPostgresEventsStep) || !step("UPDATE schema_version SET version = 3"))) return false;
  if (version < kNgPicturesSchemaVersion && !step(kPostgresStepNgPictures)) return false;
  // Checked before the COMMIT, so that a table with wrong types leaves the database as it was
  // found.
  if (!CheckColumnTypes("inspections", kPostgresColumnTypes, error) ||
      !CheckColumnTypes("events", kPostgresEventColumnTypes, error) ||
      !CheckColumnTypes("ng_pictures", kPostgresNgPictureColumnTypes, error))
    return false;
  // The staging table belongs to the session, so it is made for each new connection; Ship expects
  // it to be there.
  return run("COMMIT") && run(kCreateStaging);
}

bool PlantServer::Ready(std::string* error) {
  // PQstatus tells what libpq last saw and asks nothing of the server. A connection that has died
  // since shows up at the next statement, and the schema is looked at only on a new connection.
  if (connection_ && PQstatus(connection_) == CONNECTION_OK) return true;
  Disconnect();
  error->clear();
  if (!Connect(error)) return false;
  if (!EnsureSchema(error)) {
    Disconnect();
    return false;
  }
  return true;
}

// Turns a failure inside a transaction into an outcome and leaves the connection either idle or
// closed. To be called right after the failing call, while timedOut_ and lastSqlState_ still
// describe it.
PlantServer::Outcome PlantServer::ShippingFailed() {
  // After a timeout the statement may still be running, so a ROLLBACK could not be sent; dropping
  // the connection is the way out.
  if (timedOut_) {
    Disconnect();
    return Outcome::kTimedOut;
  }
  const std::string sqlState = lastSqlState_;
  // A state together with a live connection means that the server answered with an error, so a
  // ROLLBACK makes the connection usable again.
  if (connection_ && PQstatus(connection_) == CONNECTION_OK && !sqlState.empty()) {
    std::string ignored;
    ResultPointer(Run("ROLLBACK", {}, &ignored), &PQclear);
    // Run cleared the state for the ROLLBACK; it is put back for whoever looks at the original
    // cause.
    lastSqlState_ = sqlState;
    // Only a refusal keeps the connection, so the caller can go on at once with smaller pieces.
    // Other errors close it and count as kFailed, to be tried again later.
    if (RefusesContent(sqlState)) return Outcome::kRefused;
  }
  Disconnect();
  return Outcome::kFailed;
}

// The form for statements that may carry binary values, such as a picture's bytes, which can
// contain zeros and so need their length given.
PGresult* PlantServer::Run(const Statement& statement, std::string* error,
                           std::chrono::steady_clock::time_point deadline) {
  lastSqlState_.clear();
  error->clear();
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const Parameter& parameter : statement.parameters) {
    values.push_back(parameter.value.data());
    lengths.push_back(static_cast<int>(parameter.value.size()));
    formats.push_back(parameter.binary ? 1 : 0);
  }
  // Text parameters are read up to their end: each is handed as a string of its own.
  std::vector<std::string> texts;
  // Reserved up front because values keeps pointers into these strings: if the vector grew, short
  // strings would move and the pointers would dangle.
  texts.reserve(statement.parameters.size());
  for (std::size_t i = 0; i < statement.parameters.size(); ++i)
    if (!statement.parameters[i].binary) values[i] = texts.emplace_back(statement.parameters[i].value).c_str();
  if (!PQsendQueryParams(connection_, statement.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                         lengths.data(), formats.data(), 0)) {
    *error = Failure("cannot send to");
    return nullptr;
  }
  if (!Flush(deadline, error)) return nullptr;
  return Results(deadline, error);
}

// Runs all the statements or none, under one deadline. *affected gets one count for each statement
// in order; after a failure it may hold counts of statements that were rolled back, so it means
// something only with kShipped.
PlantServer::Outcome PlantServer::RunInTransaction(const std::vector<Statement>& statements,
                                                   std::vector<std::int64_t>* affected, std::string* error) {
  affected->clear();
  timedOut_ = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  const auto run = [&](const std::string& sql) { return ResultPointer(Run(sql, {}, error, deadline), &PQclear); };
  if (!run("BEGIN")) return ShippingFailed();
  for (const Statement& statement : statements) {
    ResultPointer result(Run(statement, error, deadline), &PQclear);
    if (!result) return ShippingFailed();
    std::int64_t count = 0;
    const char* tuples = PQcmdTuples(result.get());
    // libpq gives the count as text, "1" for one inserted row and "0" for one skipped by ON
    // CONFLICT. For a statement without a count the text is empty and count stays 0.
    std::from_chars(tuples, tuples + std::char_traits<char>::length(tuples), count);
    affected->push_back(count);
  }
  // If the connection breaks here the server may have committed although a failure is returned.
  // The statements have to bear being run again, as the pictures' insert does with ON CONFLICT DO
  // NOTHING.
  if (!run("COMMIT")) return ShippingFailed();
  return Outcome::kShipped;
}

PlantServer::Outcome PlantServer::Ship(const std::vector<InspectionRow>& rows, std::vector<std::int64_t>* clashing,
                                       std::string* error) {
  clashing->clear();
  timedOut_ = false;
  std::string data;
  // A first guess of 160 bytes a row to save reallocations; longer rows just let the string grow.
  data.reserve(rows.size() * 160);
  for (const InspectionRow& row : rows) AppendRow(data, row);
  // One bound for the whole batch: a timeout then sends smaller batches.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  const auto run = [&](const std::string& sql) { return ResultPointer(Run(sql, {}, error, deadline), &PQclear); };
  const auto fail = [&]() { return ShippingFailed(); };
  // Rows the server has none of (nearly always) go straight in by COPY, at COPY's speed; when
  // some key is there already (a batch sent again, or a clash), through the staging table.
  if (!run("BEGIN")) return fail();
  if (Copy(kCopyDirect, data, deadline, error)) {
    if (!run("COMMIT")) return fail();
    return Outcome::kShipped;
  }
  // Only a key already there is worth the slower way. A timeout, a refused value or a lost
  // connection would end the same there.
  if (timedOut_ || lastSqlState_ != kUniqueViolation) return fail();
  // After the failed COPY PostgreSQL accepts nothing but the end of the transaction, and none of
  // the batch's rows went in, so the whole batch is staged anew.
  if (!run("ROLLBACK") || !run("BEGIN") || !Copy(kCopyIn, data, deadline, error)) return fail();
  ResultPointer inserted = run(kInsertStaged);
  if (!inserted) return fail();
  std::int64_t count = 0;
  const char* tuples = PQcmdTuples(inserted.get());
  std::from_chars(tuples, tuples + std::char_traits<char>::length(tuples), count);
  // Say seqs 5, 6 and 7 are sent and the server has 5: 6 and 7 go in, and 2 is less than 3. If the
  // server's row 5 has the same content, nothing clashes; otherwise the new one goes to the
  // quarantine and 5 into *clashing. IS DISTINCT FROM counts two NULLs as equal, so an absent mean
  // does not make a row sent again a clash.
  if (count < static_cast<std::int64_t>(rows.size())) {
    // Some keys were there: a batch sent again, or another row under the same key.
    ResultPointer clashes = run(kQuarantineClashes);
    if (!clashes) return fail();
    for (int row = 0; row < PQntuples(clashes.get()); ++row)
      clashing->push_back(std::atoll(PQgetvalue(clashes.get(), row, 0)));
  }
  // The quarantined rows are committed together with the inserted ones. *clashing is filled before
  // this, so it holds good only when kShipped comes back.
  if (!run("COMMIT")) return fail();
  return Outcome::kShipped;
}

// Gives 0 when the station has no rows and -1 on failure. The quarantine counts too, so a seq kept
// there is not overlooked. The table's name becomes part of the SQL, as a name cannot be a
// parameter, so it has to be a fixed one from the code.
std::int64_t PlantServer::HighestSeqIn(const std::string& table, const std::string& station, std::string* error) {
  ResultPointer highest(
      Run("SELECT coalesce(max(seq), 0) FROM (SELECT seq FROM " + table +
              " WHERE station = $1 UNION ALL SELECT seq FROM " + table + "_quarantine WHERE station = $1) s",
          {station.c_str()}, error),
      &PQclear);
  return highest ? std::atoll(PQgetvalue(highest.get(), 0, 0)) : -1;
}

std::int64_t PlantServer::HighestSeq(const std::string& station, std::string* error) {
  return HighestSeqIn("inspections", station, error);
}

// Opens a connection for reading and leaves the schema alone. A connection that Ready opened is
// returned as it is, without the settings below, so an object should serve either reading or
// shipping.
bool PlantServer::ReadyToRead(std::string* error) {
  if (connection_ && PQstatus(connection_) == CONNECTION_OK) return true;
  Disconnect();
  error->clear();
  if (!Connect(error)) return false;
  // A statement the server is still working on when our bound is over is ended by it as well.
  const std::string statementTimeout = "SET statement_timeout = " + std::to_string(timeout_.count());
  // Both settings last for the session, so they are made once for each connection; if either fails
  // the connection is dropped, so that none stays open without them.
  for (const std::string& sql : {std::string("SET default_transaction_read_only = on"), statementTimeout}) {
    if (!ResultPointer(Run(sql, {}, error), &PQclear)) {
      Disconnect();
      return false;
    }
  }
  return true;
}

// Runs one statement on a connection that ReadyToRead opened. The caller has to clear the result;
// null comes with *error set.
PGresult* PlantServer::Query(const std::string& sql, const std::vector<const char*>& values, std::string* error) {
  PGresult* result = Run(sql, values, error);
  // A bound that ran out leaves the connection in the middle of a statement.
  if (!result && (timedOut_ || PQstatus(connection_) != CONNECTION_OK)) Disconnect();
  return result;
}
