#include "tools/measure/batch_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "components/runtime/system_error_text.h"
#include "tools/measure/measure_file.h"
#include "tools/measure/measurement_row.h"
#include "tools/measure/memory_budget.h"
#include "tools/measure/name_list.h"
#include "tools/measure/progress_line.h"
#include "tools/measure/results_rows.h"

namespace {

// The files read ahead of the row being written, per job: enough to keep every job busy while
// one slow file holds the head, few enough that a list of millions costs no more.
constexpr std::size_t kWindowPerJob = 4;
constexpr std::size_t kMinWindow = 64;

struct Slot {
  std::string name;
  bool done = false;
  FileMeasurement result;
};

// The names in flight, oldest first: the reader adds at the back, the jobs fill in results, the
// writer takes them from the front in order.
class Window {
 public:
  explicit Window(std::size_t capacity) : capacity_(capacity) {}

  void Add(std::string name) {
    std::unique_lock lock(mutex_);
    hasRoom_.wait(lock, [&] { return slots_.size() < capacity_; });
    slots_.push_back(Slot{std::move(name), false, {}});
    hasWork_.notify_one();
  }
  void Close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    hasWork_.notify_all();
    hasResult_.notify_all();
  }
  // The next name no job has taken, with its position; false when there are no more.
  bool Take(std::uint64_t& sequence, std::string& name) {
    std::unique_lock lock(mutex_);
    hasWork_.wait(lock, [&] { return nextTake_ < first_ + slots_.size() || closed_; });
    if (nextTake_ == first_ + slots_.size()) return false;
    sequence = nextTake_++;
    name = slots_[sequence - first_].name;
    return true;
  }
  void Finish(std::uint64_t sequence, FileMeasurement result) {
    const std::lock_guard lock(mutex_);
    Slot& slot = slots_[sequence - first_];
    slot.result = std::move(result);
    slot.done = true;
    if (sequence == first_) hasResult_.notify_one();
  }
  enum class Front { kReady, kWaiting, kEnd };
  // The oldest slot when it is done; waits at most `patience` for it.
  Front Pop(Slot& slot, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return (!slots_.empty() && slots_.front().done) || (closed_ && slots_.empty()); };
    if (!hasResult_.wait_for(lock, patience, ready)) return Front::kWaiting;
    if (slots_.empty()) return Front::kEnd;
    slot = std::move(slots_.front());
    slots_.pop_front();
    ++first_;
    hasRoom_.notify_one();
    return Front::kReady;
  }

 private:
  std::mutex mutex_;
  std::condition_variable hasRoom_, hasWork_, hasResult_;
  const std::size_t capacity_;
  std::deque<Slot> slots_;
  std::uint64_t first_ = 0;  // the sequence number of slots_.front()
  std::uint64_t nextTake_ = 0;
  bool closed_ = false;
};

struct Tally {
  std::size_t files = 0, ok = 0, ng = 0, unmeasured = 0, loadErrors = 0;
};

void Report(ProgressLine& progress, const std::string& text) {
  progress.Clear();
  std::fprintf(stderr, "tarnwell-measure: %s\n", text.c_str());
}

// The signal that asks the run to end (SIGINT, SIGTERM), 0 until one comes.
volatile std::sig_atomic_t stopSignal = 0;

// Ends the run after the row being written rather than inside it; a second signal ends it at
// once, as the handler is reset by the first.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = [](int signal) { stopSignal = signal; };
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (const int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

// Whether the rows so far reached stdout; false with *error set at the first that did not.
bool Written(int* error) {
  if (!std::ferror(stdout)) return true;
  *error = errno;
  return false;
}

std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

int RunBatch(const MeasureOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<NameList> list;
  if (options.filesFrom) {
    list = std::make_unique<NameList>(*options.filesFrom, options.nulSeparated ? '\0' : '\n');
    if (!list->error().empty()) {
      std::fprintf(stderr, "tarnwell-measure: %s\n", list->error().c_str());
      return 2;
    }
  }

  std::string resultsError;
  const std::unique_ptr<ResultsRecorder> results = OpenResults(options, &resultsError);
  if (!resultsError.empty()) {
    std::fprintf(stderr, "tarnwell-measure: %s\n", resultsError.c_str());
    return 2;
  }

  ProgressLine progress(!options.quiet && ::isatty(STDERR_FILENO));
  const bool rowsOnTerminal = ::isatty(STDOUT_FILENO);
  std::optional<std::size_t> total = options.files.size();
  if (list) {
    const std::optional<std::size_t> listed = list->CountAhead();
    total = listed ? std::optional(*total + *listed) : std::nullopt;
  }
  progress.SetTotal(total);

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::size_t jobs = options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores;
  if (total) jobs = std::max<std::size_t>(1, std::min(jobs, *total));
  Window window(std::max(kMinWindow, kWindowPerJob * jobs));
  MemoryBudget budget(options.memoryBudgetBytes);
  std::atomic<std::size_t> done{0}, failed{0};

  std::thread reader([&] {
    for (const std::string& file : options.files) window.Add(file);
    if (list)
      for (std::string name; list->Next(name);) window.Add(std::move(name));
    window.Close();
  });
  std::vector<std::thread> workers;
  for (std::size_t j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      std::uint64_t sequence = 0;
      for (std::string name; window.Take(sequence, name);) {
        const std::uint64_t held = budget.Acquire(EstimateMeasureBytes(name, options.asLoaded));
        FileMeasurement result = MeasureFile(name, options);
        budget.Release(held);
        if (!result.loaded || !result.measureFailure.empty()) ++failed;
        ++done;
        window.Finish(sequence, std::move(result));
      }
    });
  }

  CatchStopSignals();
  const std::vector<std::string> columns = MeasurementColumns(options.stats);
  std::fputs(FormatHeader(options.format, columns).c_str(), stdout);
  Tally tally;
  int status = 0;
  int writeError = 0;
  // Output that cannot be written (a reader gone, a full disk) ends the run: nothing would see
  // the rows of the files left.
  for (bool writing = Written(&writeError); writing && !stopSignal;) {
    Slot slot;
    Window::Front front = window.Pop(slot, std::chrono::milliseconds(0));
    if (front == Window::Front::kWaiting) {
      // The rows so far reach the reader before the wait for the next.
      std::fflush(stdout);
      if (!(writing = Written(&writeError))) break;
      front = window.Pop(slot, std::chrono::milliseconds(250));
    }
    if (front == Window::Front::kEnd) break;
    if (front == Window::Front::kWaiting) {
      progress.Update(done, failed);
      continue;
    }
    const FileMeasurement& m = slot.result;
    if (rowsOnTerminal) progress.Clear();
    std::fputs(FormatRow(options.format, columns, MeasurementFields(slot.name, m, options)).c_str(), stdout);
    if (!(writing = Written(&writeError))) break;
    ++tally.files;
    if (results)
      results->Record(MeasurementOf(slot.name, m, options), {},
                      RowDetails{m.loaded ? std::nullopt : std::optional<int>(m.errorNumber)});
    if (!m.loaded) {
      ++tally.loadErrors;
      std::fflush(stdout);
      Report(progress,
             EscapeTsv(slot.name) + ": error " + std::to_string(m.errorNumber) + ": " + EscapeTsv(m.errorDescription));
      status = 2;
    } else {
      if (!m.measureFailure.empty()) {
        std::fflush(stdout);
        Report(progress, EscapeTsv(slot.name) + ": " + EscapeTsv(m.measureFailure));
      }
      const Verdict verdict = m.measurement.verdict;
      if (verdict == Verdict::kNone)
        ++tally.unmeasured;
      else if (verdict == Verdict::kOk)
        ++tally.ok;
      else
        ++tally.ng;
      if (verdict != Verdict::kOk && status == 0) status = 1;
    }
    progress.Update(done, failed);
  }
  // A signal is looked at only between rows, and what stdio holds goes out now: the output ends
  // with a whole row.
  const bool stoppedEarly = stopSignal != 0 || writeError != 0;
  if (writeError == 0 && std::fflush(stdout) != 0) writeError = errno;
  if (writeError != 0) {
    Report(progress, "cannot write the results: " + SystemErrorText(writeError));
    status = 2;
  }
  if (!stoppedEarly) {
    reader.join();
    for (std::thread& worker : workers) worker.join();
    if (list && !list->error().empty()) {
      Report(progress, list->error());
      status = 2;
    }
  }
  progress.Clear();
  // Rows already queued reach the station's database even when the run stops early.
  if (results && !CloseResults(*results)) status = 2;
  if (stopSignal != 0) Report(progress, "interrupted");
  if (!options.quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "tarnwell-measure: %s: %zu OK, %zu NG, %zu no measurement, %s; %.2f s\n",
                 Plural(tally.files, "file", "files").c_str(), tally.ok, tally.ng, tally.unmeasured,
                 Plural(tally.loadErrors, "load error", "load errors").c_str(), seconds);
  }
  if (stoppedEarly) {
    // The reader may be blocked on a list that never ends and the jobs inside files: end the
    // process here instead of waiting for them, as the signal itself would have.
    std::fflush(stderr);
    if (stopSignal != 0) {
      ::signal(stopSignal, SIG_DFL);
      ::raise(stopSignal);
    }
    std::_Exit(status);
  }
  return status;
}
