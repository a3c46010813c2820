#pragma once
// The dashboard's texts of what the plant's server said, one line each for the page.
#include <libpq-fe.h>

#include <string>

// libpq's messages end with a line end and may run over several lines.
std::string OneLine(const char* message);

// Why a statement failed: a table or view this database does not have (a results schema of
// another version) is said as such, not as the server's SQL error.
std::string StatementProblem(PGconn* connection, const PGresult* result);
