#pragma once
// A libpq result, cleared when it goes.
#include <libpq-fe.h>

#include <memory>

using ResultPointer = std::unique_ptr<PGresult, decltype(&PQclear)>;
