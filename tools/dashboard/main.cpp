// tarnwell-dashboard: the plant's records in a browser, read from its PostgreSQL database.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "inspection/shift_clock.h"
#include "res/version/version_block.h"
#include "results/results_target.h"
#include "service/service_notifier.h"
#include "tools/dashboard/dashboard_options.h"
#include "web/plant_dashboard.h"
#include "web/plant_reader.h"

namespace {

// Exit status 2 stands for a wrong command line, as against 1 for a dashboard that could not
// start.
int UsageError(const std::string& error) {
  std::fprintf(stderr, "tarnwell-dashboard: %s (tarnwell-dashboard --help lists the options)\n", error.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<DashboardOptions> options =
      ParseDashboardOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) return UsageError(error);
  if (options->help) {
    std::fputs(kDashboardUsage, stdout);
    return 0;
  }
  if (options->version) {
    std::printf("tarnwell-dashboard %s\n", std::string(VersionBlockValue("PRODUCTVERSION")).c_str());
    return 0;
  }
  // The options parser only made sure that there is a target. Its form and kind are checked here,
  // so a target that is not PostgreSQL is a usage error and no server is started.
  const std::optional<ResultsTarget> target = ParseResultsTarget(options->target, &error);
  if (!target) return UsageError("--results: " + error);
  if (target->kind != ResultsTarget::Kind::kPostgres)
    return UsageError("--results: the dashboard reads a PostgreSQL database, not " + target->display);
  const std::optional<ShiftClock> shifts = ShiftClock::Parse(options->shifts, error);
  if (!shifts) return UsageError("--" + error);

  // SIGTERM and SIGINT are taken by this thread alone: the server's threads inherit the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Has to come before the dashboard is built, as a thread started earlier would not have the
  // signals blocked. A signal that arrives during the start stays pending until sigwait() takes
  // it.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::unique_ptr<PlantDashboard> dashboard;
  try {
    dashboard = std::make_unique<PlantDashboard>(
        std::make_unique<PlantReader>(target->location, target->display, *shifts), options->http);
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "tarnwell-dashboard: %s\n", failure.what());
    return 1;
  }
  // The port is asked of the running dashboard, not taken from the options.
  std::fprintf(stderr, "tarnwell-dashboard: serving %s on %s:%d\n", target->display.c_str(),
               options->http.address.c_str(), dashboard->Port());
  ServiceNotifier notifier;
  // Sent only once the dashboard has been built, so a failed start never reports ready.
  notifier.Ready();
  int signal = 0;
  // The main thread sleeps here for as long as the dashboard serves.
  sigwait(&stop, &signal);
  notifier.Stopping();
  // Taken down explicitly, after the stop is announced and before main() returns 0.
  dashboard.reset();
  return 0;
}
