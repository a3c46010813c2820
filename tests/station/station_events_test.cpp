// The station's changes as events: a scripted session (the operator's edits, a drag, the PLC's
// writes, a recipe, the camera lost and back, start and stop) gives exactly the expected events,
// and through the results store they land in the events table with a sequence of their own that
// goes on across runs.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "components/register_imaging_components.h"
#include "station/station.h"
#include "station/station_loop.h"
#include "tests/results/sqlite_query.h"
#include "tests/unique_temp_folder.h"
#include "tests/video_capture/fault_source.h"

namespace {

// Measures when the line sets the circle, as the headless station does.
class MeasuringClient final : public StationClient {
 public:
  bool Busy() const override { return false; }
  void MeasureAgain() override {}
  void GrabAndMeasure() override {}
  void CriteriaChanged() override {}
  void CircleChanged() override { station->Measure(station->CriteriaInUse()); }
  void Notice(const StationNotice&) override {}
  Station* station = nullptr;
};

class EventsSink final : public InspectionSink {
 public:
  void Inspected(const Inspection&) override {}
  void Changed(const StationEvent& event) override { events.push_back(event); }
  std::vector<StationEvent> events;
};

using Row = std::tuple<std::string, std::string, std::string, std::string>;  // kind, who, before, after

std::vector<Row> Rows(const std::vector<StationEvent>& events) {
  std::vector<Row> rows;
  for (const StationEvent& e : events)
    rows.emplace_back(std::string(EventKindName(e.kind)), std::string(EventWhoName(e.who)), e.before, e.after);
  return rows;
}

// The session; `results` names an SQLite file the station records to, or nothing.
std::vector<StationEvent> RunSession(const std::string& settings, const std::string& results) {
  StationLoop loop;
  MeasuringClient client;
  Station station(loop, client);
  client.station = &station;
  station.UseComponents(StationComponents::Create());
  if (!results.empty()) {
    StationSinks sinks;
    ResultsOptions options;
    options.target = results;
    options.station = "line1";
    sinks.results = options;
    station.UseSinks(std::move(sinks));
  }
  EventsSink sink;
  station.AddSink(sink);
  // As the window and the headless station start: the start-up circle, then the camera.
  station.PutCircle(Circle{});
  EXPECT_TRUE(station.StartCamera(settings).Started());
  station.StartUpEnded();

  // The operator types criteria; measuring again with them unchanged is no change.
  station.Measure({140, 12.5});
  station.Measure({140, 12.5});
  // A drag: three steps, one change at its release; a drag back to where it started is none.
  for (const double x : {150.0, 180.0, 256.0}) {
    station.PutCircle({x, 240, 80});
    station.Editing(Station::Edit::kDrag);
    station.Measure({140, 12.5});
  }
  station.DragEnded();
  station.PutCircle({300, 240, 80});
  station.Editing(Station::Edit::kDrag);
  station.Measure({140, 12.5});
  station.PutCircle({256, 240, 80});
  station.Editing(Station::Edit::kDrag);
  station.Measure({140, 12.5});
  station.DragEnded();
  // The PLC writes the criteria and the circle (the client measures it), then the same again.
  station.SetCriteria({150, 10});
  station.SetCircle({200, 210, 60});
  station.SetCriteria({150, 10});
  station.SetCircle({200, 210, 60});
  // A recipe opened from the window: its circle put, its name, then its criteria read from the
  // boxes; then the operator narrows its tolerance, and the rows still carry its name.
  station.PutCircle({256, 240, 90});
  station.UseRecipe("製品A");
  station.Measure({130, 15});
  station.Measure({130, 8});

  SetFaultSourceOutage(true);
  bool failed = false;
  for (int grab = 0; grab < 4 && !failed; ++grab) {
    try {
      station.Grab();
    } catch (const ComponentError&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  try {
    station.Grab();  // still lost: no second event
  } catch (const ComponentError&) {
  }
  SetFaultSourceOutage(false);
  station.Grab();
  station.Grab();
  station.Close();
  station.CloseCamera();
  return sink.events;
}

using resultstest::SqliteQuery;

TEST(StationEvents, AScriptedSessionGivesExactlyItsChangesAndTheStoreNumbersThemAcrossRuns) {
  RegisterImagingComponents();
  RegisterFaultSource();
  TemporaryFolder folder("tarnwell-station-events");
  const std::string settings = (folder.path() / "fault.ini").string();
  std::ofstream(settings) << "[capture]\nsource = tarnwellfaultsrc\ntimeout_ms = 1000\n";
  const std::string results = (folder.path() / "results.sqlite").string();

  const std::vector<StationEvent> events = RunSession(settings, results);
  const std::vector<Row> expected = {
      {"start", "station", "", ""},
      {"criteria", "operator", "128 ± 20", "140 ± 12.5"},
      {"circle", "operator", "x=100 y=100 r=50", "x=256 y=240 r=80"},
      {"criteria", "plc", "140 ± 12.5", "150 ± 10"},
      {"circle", "plc", "x=256 y=240 r=80", "x=200 y=210 r=60"},
      {"recipe", "operator", "", "製品A"},
      {"circle", "recipe", "x=200 y=210 r=60", "x=256 y=240 r=90"},
      {"criteria", "recipe", "150 ± 10", "130 ± 15"},
      {"criteria", "operator", "130 ± 15", "130 ± 8"},
      {"camera_lost", "station", "", ""},
      {"camera_back", "station", "", ""},
      {"stop", "station", "", ""},
  };
  std::vector<Row> got = Rows(events);
  // What the camera said varies with the fault; that it says something is what counts.
  for (Row& row : got) {
    if (std::get<0>(row).starts_with("camera_")) {
      EXPECT_FALSE(std::get<3>(row).empty()) << std::get<0>(row);
      std::get<3>(row).clear();
    }
  }
  EXPECT_EQ(got, expected);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].sequence, i + 1) << i;
    if (i > 0) {
      EXPECT_GE(events[i].time, events[i - 1].time);
    }
  }

  // The table holds them as the sink had them; a second run numbers on after a block's gap, never
  // again from 1.
  EXPECT_EQ(
      SqliteQuery(results, "SELECT kind, who, before_value, after_value FROM events WHERE seq IN (6, 9) ORDER BY seq"),
      "recipe|operator||製品A\ncriteria|operator|130 ± 15|130 ± 8\n");
  EXPECT_EQ(SqliteQuery(results, "SELECT count(*), min(seq), max(seq) FROM events"), "12|1|12\n");
  const std::vector<StationEvent> again = RunSession(settings, results);
  ASSERT_FALSE(again.empty());
  EXPECT_GT(again.front().sequence, 12u);
  EXPECT_EQ(SqliteQuery(results, "SELECT count(DISTINCT seq) FROM events"), "24\n");
  // The inspections' numbers are their own: the rows count from 1.
  EXPECT_EQ(SqliteQuery(results, "SELECT min(seq) FROM inspections"), "1\n");
}

}  // namespace
