// The events' shipment to the plant's server: one statement with the batch as bound arrays.
#include <libpq-fe.h>

#include <cstdlib>
#include <memory>

#include "results/events_schema.h"
#include "results/inspection_row.h"
#include "results/pg_result.h"
#include "results/plant_server.h"

namespace {

// The batch's columns as array literals, every element quoted: no text of an event is ever
// part of the statement.
void AppendElement(std::string& array, const std::string& text) {
  array += array.size() > 1 ? ",\"" : "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') array += '\\';
    array += c;
  }
  array += '"';
}

// The batch's events the server has other content for are kept in the quarantine and named; the
// others go in, and those it has already are skipped. The clash reads the table as it was before
// this statement, so the events it adds are no clash.
const std::string kShipEvents = std::string(R"sql(
WITH batch AS (
  SELECT b.station, b.seq, b.time::timestamp(3) with time zone AS time, b.kind, b.who, b.before_value, b.after_value
  FROM unnest($1::text[], $2::bigint[], $3::text[], $4::text[], $5::text[], $6::text[], $7::text[])
       AS b (station, seq, time, kind, who, before_value, after_value)
), clash AS (
  SELECT b.* FROM batch b JOIN events e ON e.station = b.station AND e.seq = b.seq
  WHERE (e.time, e.kind, e.who, e.before_value, e.after_value)
    IS DISTINCT FROM (b.time, b.kind, b.who, b.before_value, b.after_value)
), kept AS (
  INSERT INTO events_quarantine ()sql") +
                                kEventColumns + R"sql(, reason)
  SELECT )sql" + kEventColumns + R"sql(, 'the server has another event of this station and seq'
  FROM clash ON CONFLICT DO NOTHING
), added AS (
  INSERT INTO events ()sql" + kEventColumns +
                                R"sql() SELECT * FROM batch ON CONFLICT (station, seq) DO NOTHING
)
SELECT seq FROM clash ORDER BY seq
)sql";

}  // namespace

PlantServer::Outcome PlantServer::ShipEvents(const std::vector<EventRow>& events, std::vector<std::int64_t>* clashing,
                                             std::string* error) {
  clashing->clear();
  timedOut_ = false;
  std::string columns[kEventColumnCount];
  for (std::string& column : columns) column = "{";
  for (const EventRow& event : events) {
    AppendElement(columns[0], event.station);
    AppendElement(columns[1], std::to_string(event.seq));
    AppendElement(columns[2], UtcTimeText(event.time));
    AppendElement(columns[3], event.kind);
    AppendElement(columns[4], event.who);
    AppendElement(columns[5], event.before);
    AppendElement(columns[6], event.after);
  }
  std::vector<const char*> values;
  for (std::string& column : columns) {
    column += '}';
    values.push_back(column.c_str());
  }
  ResultPointer shipped(Run(kShipEvents, values, error), &PQclear);
  if (!shipped) return ShippingFailed();
  for (int row = 0; row < PQntuples(shipped.get()); ++row)
    clashing->push_back(std::atoll(PQgetvalue(shipped.get(), row, 0)));
  return Outcome::kShipped;
}

std::int64_t PlantServer::HighestEventSeq(const std::string& station, std::string* error) {
  return HighestSeqIn("events", station, error);
}
