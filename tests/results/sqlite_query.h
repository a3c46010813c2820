#pragma once
// What the statements of an SQLite text give, for the tests' expectations: each row's columns
// joined by |, rows ended by a newline, NULL as "NULL"; SQLite's message where one fails.
#include <sqlite3.h>

#include <string>

namespace resultstest {

inline std::string SqliteQuery(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string text;
  const char* next = sql.c_str();
  while (*next) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, next, -1, &statement, &next) != SQLITE_OK) {
      text += sqlite3_errmsg(db);
      break;
    }
    if (!statement) continue;  // blanks or a comment after the last statement
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const auto* value = sqlite3_column_text(statement, column);
        text += (column ? "|" : "") + std::string(value ? reinterpret_cast<const char*>(value) : "NULL");
      }
      text += "\n";
    }
    if (step != SQLITE_DONE) text += sqlite3_errmsg(db);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return text;
}

}  // namespace resultstest
