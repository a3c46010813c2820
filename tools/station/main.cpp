// tarnwell-station: the inspection station without a window, for a line without an operator. It
// takes the window's options (and --config's file), starts its camera or works from a picture,
// serves the line's requests, records every inspection in its sinks, tells systemd that it is
// ready and alive, and stops on SIGTERM as the window's Close does.
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include "components/register_imaging_components.h"
#include "components/runtime/call.h"
#include "inspection/recipe_file.h"
#include "options/command_line.h"
#include "res/version/version_block.h"
#include "service/service_notifier.h"
#include "station/failure_report.h"
#include "station/station.h"
#include "station/station_loop.h"
#include "station/station_options.h"
#include "tools/station/headless_client.h"
#include "web/station_page_options.h"

namespace {

constexpr std::chrono::milliseconds kTickWithoutWatchdog{1000};

void Say(const std::string& line) { std::fprintf(stderr, "tarnwell-station: %s\n", line.c_str()); }

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// The camera, or the picture with --no-camera; a failure leaves the station serving the line,
// whose triggers then fail with an error number.
void StartSource(Station& station, const StartupOptions& options) {
  if (options.noCamera) {
    station.WorkFromFilesOnly();
    return;
  }
  const CameraStart start = station.StartCamera(*options.settingsFile);
  if (!start.Started()) {
    ReportFailure("VideoCapture", start.FailedCall(), *start.error, start.errorNumber);
    Say("the camera did not start; a trigger answers error " + std::to_string(kStationNoCameraErrorNumber));
  }
}

// The recipe's circle, criteria and name; false when it is refused (said on stderr).
bool OpenRecipe(Station& station, const std::string& path) {
  RecipeProblem problem;
  const std::optional<RecipeFile> file = ReadRecipeFile(path, problem);
  if (!file) {
    Say("recipe " + path + ": " + DescribeRecipeProblem(problem));
    return false;
  }
  station.PutCircle(file->recipe.circle);
  station.SetCriteria(file->recipe.criteria);
  station.UseRecipe(file->recipe.name, file->recipe.number.value_or(0));
  return true;
}

void LoadPicture(Station& station, const std::string& path) {
  if (const std::optional<FileFailure> failure = station.LoadPicture(path)) {
    ReportFailure("ImageFile", "Load", failure->error, failure->errorNumber);
    return;
  }
  if (!station.PictureHasInspectionFormat()) {
    Say(path + " is not a 512 x 480 8-bit grey picture; it is measured as one");
    station.ResetPictureFormat();
  }
  station.Measure(station.CriteriaInUse());
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the stop signals are taken by one thread of ours, which ends the
  // station's loop; everything else runs there.
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const CommandLine commandLine = ParseCommandLine(argc, argv, Program::kStation);
  switch (commandLine.action) {
    case CommandLine::Action::Help: std::fputs(UsageText(Program::kStation).c_str(), stdout); return 0;
    case CommandLine::Action::Version:
      std::printf("tarnwell-station %s\n", std::string(VersionBlockValue("PRODUCTVERSION")).c_str());
      return 0;
    case CommandLine::Action::Usage:
      std::fputs(UsageErrorLine(commandLine.error, Program::kStation).c_str(), stderr);
      return 2;
    case CommandLine::Action::Run: break;
  }
  const StartupOptions& options = commandLine.options;

  RegisterImagingComponents();
  StationLoop loop;
  HeadlessClient client;
  // The station page, with --http: gone after the station, which closes it with its sinks.
  std::unique_ptr<StationPageSink> page;
  Station station(loop, client);
  client.Attach(station);
  ServiceNotifier notifier;

  std::thread signals([&loop, stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    Say(std::string(received == SIGTERM ? "SIGTERM" : "SIGINT") + ": stopping");
    loop.Stop();
  });

  int status = 0;
  try {
    station.UseComponents(StationComponents::Create());
    station.UseSinks(SinksFor(options));
    page = StationPageFor(options, loop, [&station] { return station.Summary(); });
    if (page) station.AddSink(*page);
    station.PutCircle(Circle{});
    if (options.recipeFile && !OpenRecipe(station, *options.recipeFile)) status = 2;
    // Before the line starts, which offers their numbers; a bad one is said and the rest serve.
    if (status == 0 && options.recipeFolder) station.UseRecipeFolder(*options.recipeFolder);
    if (status == 0) {
      StartSource(station, options);
      // From now on what is measured is an inspection.
      station.StartUpEnded();
      if (!options.imageFile.empty()) LoadPicture(station, options.imageFile);
      notifier.Ready();
      notifier.Status(station.CameraActive() ? "inspecting with the camera"
                      : options.noCamera     ? "inspecting the picture again on each trigger"
                                             : "no camera: triggers fail");
      Say("ready");
      // The watchdog is fed from the station's own thread, so a station stuck in its work is
      // restarted.
      const auto interval = notifier.WatchdogInterval();
      loop.Run(interval ? std::chrono::duration_cast<std::chrono::milliseconds>(*interval / 2) : kTickWithoutWatchdog,
               [&notifier] { notifier.Watchdog(); });
    }
  } catch (const ComponentError& error) {
    ReportFailure("Station", "start", error);
    status = 1;
  }

  notifier.Stopping();
  // As the window's Close: the sinks close in reverse (the line first, then the queued rows are
  // committed and the server given its time, MQTT drained), then the camera.
  station.Close();
  if (station.CameraActive()) {
    try {
      station.CloseCamera();
    } catch (const ComponentError& error) {
      ReportFailure("VideoCapture", "Close", error);
    }
  }
  // The signal thread waits for a signal that may never come: send it ourselves.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  Say("stopped");
  return status;
}
