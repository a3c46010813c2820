#pragma once
// What consumes inspections (the results log, the results database, the line links, the trend):
// each is registered with the station, opened in order once the start-up has ended, and closed in
// reverse. Every sink gets the same inspections, each with the station's one sequence number.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "inspection/measurement.h"
#include "inspection/station_event.h"
#include "station/station_notice.h"
#include "station/station_summary.h"

// The picture an inspection was measured on, copied when a sink asked for it (an NG picture).
struct GreyPicture {
  int width = 0;
  int height = 0;
  // width * height bytes, row by row from the top; shared, never changed once copied.
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;

  bool Empty() const { return !pixels || width <= 0 || height <= 0; }
};

struct Inspection {
  std::uint64_t sequence = 0;
  Measurement measurement;
  // Empty unless a sink wanted the picture of this measurement.
  GreyPicture picture;
};

// Hands a warning to the station, from any thread.
using StationWarn = std::function<void(StationNotice notice)>;

// Where the station takes its sequence numbers from (sequence.h).
class SequenceSource {
 public:
  virtual ~SequenceSource() = default;
  // The next number; nothing when none could be taken (the warning has gone out), and the
  // inspection goes unnumbered to the sinks (the results store then numbers its row itself).
  virtual std::optional<std::uint64_t> Next() = 0;
};

class InspectionSink {
 public:
  virtual ~InspectionSink() = default;

  // Once, before the first inspection; a failure is a warning, and the sink then takes nothing.
  virtual void Open(const StationWarn& warn) { (void)warn; }
  // Whether this sink names its records by the station's sequence number; without any such sink
  // the station numbers nothing.
  virtual bool Numbered() const { return false; }
  // The numbering this sink keeps, where the station must take its numbers from (a results store
  // whose rows are numbered); nothing: the station's own counter.
  virtual std::unique_ptr<SequenceSource> Numbering() { return nullptr; }
  // The same for the station's events, which have a sequence of their own; nothing: the events
  // go unnumbered (a sink that keeps them numbers them itself).
  virtual std::unique_ptr<SequenceSource> EventNumbering() { return nullptr; }
  // The station's earlier inspections, oldest first, that this sink keeps (a results database);
  // handed to every sink once all are open.
  virtual std::vector<Measurement> Earlier() { return {}; }
  virtual void Seed(const std::vector<Measurement>& earlier) { (void)earlier; }
  // Whether this sink keeps the picture of this measurement: the station copies it once.
  virtual bool WantsPicture(const Measurement& measurement) const {
    (void)measurement;
    return false;
  }
  // On the station's thread, for every inspection; never waits for a person or a server.
  virtual void Inspected(const Inspection& inspection) = 0;
  // On the station's thread, for every change at the station (station_changes.h), between Open
  // and Close; never waits. Only the sinks that keep changes take them.
  virtual void Changed(const StationEvent& event) { (void)event; }
  // Records not yet where they are going (rows waiting for the server).
  virtual std::int64_t Waiting() const { return 0; }
  // Puts what this sink knows of the station into status (the results store its rows waiting,
  // the line links their broker).
  virtual void AddToSummary(StationSummary& status) const { (void)status; }
  // Once, after the last inspection.
  virtual void Close() {}
};
