/*
 * Makes one-line messages from libpq's errors, preferring the result's own text to the
 * connection's.
 */
#include "web/statement_problem.h"

#include <string_view>

std::string OneLine(const char* message) {
  std::string line = message ? message : "";
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string StatementProblem(PGconn* connection, const PGresult* result) {
  // Null when the error carries no SQLSTATE, as when libpq raised it itself; hence the test before
  // comparing.
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  static constexpr std::string_view kUndefinedTable = "42P01";
  std::string problem = state && state == kUndefinedTable
                            ? "not in this database: " + OneLine(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
                            : OneLine(PQresultErrorMessage(result));
  if (problem.empty()) problem = OneLine(PQerrorMessage(connection));
  return problem;
}
