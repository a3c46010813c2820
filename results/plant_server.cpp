#include "results/plant_server.h"

#include <poll.h>

#include <charconv>
#include <memory>
#include <optional>

#include "results/results_schema.h"

namespace {

using ResultPointer = std::unique_ptr<PGresult, decltype(&PQclear)>;

// libpq's messages end with a newline and may run over lines; one line reads better in a log.
std::string OneLine(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// The shortest text that reads back as the same double, so the server holds what was measured.
std::string NumberText(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// An element of an array literal: quoted, with its quotes and backslashes escaped, so any text
// stays one element; NULL unquoted.
void AppendArrayElement(std::string& array, const std::optional<std::string>& value) {
  if (!value) {
    array += "NULL";
    return;
  }
  array += '"';
  for (const char c : *value) {
    if (c == '"' || c == '\\') array += '\\';
    array += c;
  }
  array += '"';
}

constexpr const char* kInsufficientPrivilege = "42501";

}  // namespace

PlantServer::PlantServer(std::string uri, std::string display, const std::atomic<bool>& stop)
    : uri_(std::move(uri)), display_(std::move(display)), stop_(stop) {}

PlantServer::~PlantServer() { Disconnect(); }

void PlantServer::Disconnect() {
  if (connection_) PQfinish(connection_);
  connection_ = nullptr;
}

std::string PlantServer::Failure(const std::string& what) const {
  return what + " " + display_ + ": " + (connection_ ? OneLine(PQerrorMessage(connection_)) : "out of memory");
}

PlantServer::Wait PlantServer::WaitForSocket(bool forWrite, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (stop_) return Wait::kStopped;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::kTimedOut;
    pollfd socket{PQsocket(connection_), static_cast<short>(forWrite ? POLLOUT | POLLIN : POLLIN), 0};
    // Short slices, so that a stop is seen within a tenth of a second.
    const int ready = ::poll(&socket, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (ready > 0) return Wait::kReady;
  }
}

bool PlantServer::Connect(std::string* error) {
  // The URI is expanded by libpq itself; we add only what does not override it: our name for
  // pg_stat_activity, and UTF-8, the text we send.
  const char* const keywords[] = {"dbname", "fallback_application_name", "client_encoding", nullptr};
  const char* const values[] = {uri_.c_str(), "tarnwell", "UTF8", nullptr};
  connection_ = PQconnectStartParams(keywords, values, 1);
  if (!connection_ || PQstatus(connection_) == CONNECTION_BAD) {
    *error = Failure("cannot connect to");
    Disconnect();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      *error = Failure("cannot connect to");
      Disconnect();
      return false;
    }
    const Wait wait = WaitForSocket(state == PGRES_POLLING_WRITING, deadline);
    if (wait != Wait::kReady) {
      *error = wait == Wait::kStopped ? "stopped" : "no answer from " + display_ + " within the timeout";
      Disconnect();
      return false;
    }
    state = PQconnectPoll(connection_);
  }
  // The server's notices (a shutdown's "terminating connection") would go to stderr; what matters
  // of them comes back as the failure of the statement.
  PQsetNoticeProcessor(
      connection_, [](void*, const char*) {}, nullptr);
  if (PQsetnonblocking(connection_, 1) != 0) {
    *error = Failure("cannot use");
    Disconnect();
    return false;
  }
  return true;
}

PGresult* PlantServer::Run(const std::string& sql, const std::vector<const char*>& values, std::string* error) {
  lastSqlState_.clear();
  error->clear();
  const bool sent = values.empty() ? PQsendQuery(connection_, sql.c_str())
                                   : PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(values.size()),
                                                       nullptr, values.data(), nullptr, nullptr, 0);
  if (!sent) {
    *error = Failure("cannot send to");
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
  const auto fail = [&](Wait wait) {
    *error = wait == Wait::kStopped ? "stopped" : "no answer from " + display_ + " within the timeout";
    return nullptr;
  };
  // A nonblocking send: read what the server says while the rest of a large batch goes out.
  for (int flushed; (flushed = PQflush(connection_)) != 0;) {
    if (flushed < 0) {
      *error = Failure("cannot send to");
      return nullptr;
    }
    if (const Wait wait = WaitForSocket(true, deadline); wait != Wait::kReady) return fail(wait);
    if (!PQconsumeInput(connection_)) {
      *error = Failure("lost");
      return nullptr;
    }
  }
  PGresult* last = nullptr;
  for (;;) {
    while (PQisBusy(connection_)) {
      if (const Wait wait = WaitForSocket(false, deadline); wait != Wait::kReady) {
        PQclear(last);
        return fail(wait);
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
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error->empty()) {
      const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      lastSqlState_ = state ? state : "";
      *error = display_ + ": " + OneLine(PQresultErrorMessage(result));
    }
    PQclear(last);
    last = result;
  }
  if (!error->empty()) {
    PQclear(last);
    return nullptr;
  }
  if (!last) *error = Failure("no result from");
  return last;
}

bool PlantServer::EnsureSchema(std::string* error) {
  // One station at a time: a lock of the transaction, so that stations that start together do not
  // race to create the same table.
  const auto run = [&](const std::string& sql) { return ResultPointer(Run(sql, {}, error), &PQclear); };
  if (!run("BEGIN") || !run("SELECT pg_advisory_xact_lock(hashtext('tarnwell.schema_version'))")) return false;
  int version = 0;
  {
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
  if (version < 1 && !run(kPostgresSchemaV1)) {
    if (lastSqlState_ == kInsufficientPrivilege)
      *error = display_ + " has no table inspections, and this user may not create it (" + *error +
               "); create it once as a user who may (any Tarnwell run with --results does), "
               "or grant this user CREATE on the schema";
    return false;
  }
  return static_cast<bool>(run("COMMIT"));
}

bool PlantServer::Ready(std::string* error) {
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

bool PlantServer::Insert(const std::vector<InspectionRow>& rows, std::string* error) {
  // One array a column, unnested by the server: a batch is one short statement with 14 values,
  // which the server reads far faster than thousands of parameters.
  static const std::string sql = std::string("INSERT INTO inspections (") + kInspectionColumns +
                                 ") SELECT * FROM unnest($1::text[], $2::bigint[], $3::timestamptz[], $4::text[], "
                                 "$5::text[], $6::float8[], $7::float8[], $8::float8[], $9::float8[], $10::float8[], "
                                 "$11::float8[], $12::text[], $13::float8[], $14::text[]) "
                                 "ON CONFLICT (station, seq) DO NOTHING";
  std::vector<std::string> arrays(kInspectionColumnCount, "{");
  for (const InspectionRow& row : rows) {
    const Measurement& m = row.measurement;
    const std::optional<std::string> fields[kInspectionColumnCount] = {
        row.station,
        std::to_string(row.seq),
        UtcTimeText(UtcMilliseconds(m.time)),
        m.source,
        m.recipe,
        NumberText(m.circle.centerX),
        NumberText(m.circle.centerY),
        NumberText(m.circle.radius),
        NumberText(m.criteria.reference),
        NumberText(m.criteria.tolerance),
        m.mean ? std::optional(NumberText(*m.mean)) : std::nullopt,
        m.verdict == Verdict::kNone ? std::nullopt : std::optional(std::string(VerdictName(m.verdict))),
        NumberText(m.processingTimeUs),
        row.image,
    };
    for (int column = 0; column < kInspectionColumnCount; ++column) {
      std::string& array = arrays[column];
      if (array.size() > 1) array += ',';
      AppendArrayElement(array, fields[column]);
    }
  }
  std::vector<const char*> values;
  for (std::string& array : arrays) {
    array += '}';
    values.push_back(array.c_str());
  }
  ResultPointer result(Run(sql, values, error), &PQclear);
  if (!result) Disconnect();
  return static_cast<bool>(result);
}
