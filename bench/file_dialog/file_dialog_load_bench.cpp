// Loading an image through the file dialog in the real window, as the operator does it (the load
// button, the dialog listing its folder with its icons, the name typed, Enter): loads per second
// against a measurement cycle, then the window's resident memory over 1,000 loads. It runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise (xcb under a display draws the icons
// a desktop's theme gives).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/inspection_dlg.h"
#include "bench/resident_memory.h"
#include "bench/run_collector.h"
#include "framework/application.h"
#include "framework/modal_answers.h"
#include "framework/win_app.h"
#include "res/resource_ids.h"
#include "tests/app/program_components.h"
#include "tests/camera/answer_video_setup.h"

CWinApp theBenchApp;

namespace {

constexpr int kMemoryWarmUp = 100;
constexpr int kMemoryLoads = 1000;
constexpr long kMemorySlackKiB = 2048;
constexpr int kListingTimeoutMs = 2000;
constexpr int kSettleMs = 20;  // for the icons that follow the listing

CInspectionDlg* window = nullptr;
std::string picture;  // the full path of a 512 x 480 8-bit grey BMP file
int unanswered = 0;

// Waits until the dialog shows its folder with the icons its model gathers in the background, as
// it does by the time the operator has typed a name.
void WaitUntilListed(QFileDialog& dialog) {
  auto* model = dialog.findChild<QFileSystemModel*>();
  QElapsedTimer waited;
  waited.start();
  while (model && model->rowCount(model->index(dialog.directory().absolutePath())) == 0 &&
         waited.elapsed() < kListingTimeoutMs) {
    QTest::qWait(1);
  }
  QTest::qWait(kSettleMs);
  dialog.repaint();
}

// Types the path into the dialog's name box and presses Enter.
void AnswerWith(const std::string& path) {
  ModalAnswers::Push([path](QWidget& shown) {
    auto* dialog = qobject_cast<QFileDialog*>(&shown);
    QLineEdit* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    if (!name) {
      ++unanswered;
      shown.close();
      return;
    }
    WaitUntilListed(*dialog);
    name->setText(QString::fromStdString(path));
    QTest::keyClick(name, Qt::Key_Return);
    if (dialog->isVisible()) {
      ++unanswered;
      dialog->reject();
    }
  });
}

void Click(int id) {
  auto* button = qobject_cast<QPushButton*>(window->GetDlgItem(id)->GetSafeHwnd());
  button->click();
  QCoreApplication::processEvents();
}

void LoadThroughTheDialog() {
  AnswerWith(picture);
  Click(IDC_LOAD_IMAGE);
}

void BM_MeasurementCycle(benchmark::State& state) {
  for (auto _ : state) {
    window->Measure();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_MeasurementCycle);

void BM_LoadThroughTheFileDialog(benchmark::State& state) {
  for (auto _ : state) LoadThroughTheDialog();
  state.counters["loads/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadThroughTheFileDialog)->Unit(benchmark::kMillisecond);

void PrintRatios(const RunCollector& times) {
  const double cycle = times.Seconds("BM_MeasurementCycle");
  const double load = times.Seconds("BM_LoadThroughTheFileDialog");
  if (cycle <= 0 || load <= 0) {
    std::printf("\nratios: not every benchmark ran\n");
    return;
  }
  std::printf("\nload through the dialog / measurement cycle: %8.0fx\n", load / cycle);
}

void PrintMemory(long first) {
  for (int i = 0; i < kMemoryWarmUp; ++i) LoadThroughTheDialog();
  const long before = ResidentKiB();
  std::printf("resident memory before the first load: %ld KiB, after %d more: %ld KiB\n", first, kMemoryWarmUp, before);
  for (int i = 1; i <= kMemoryLoads; ++i) {
    LoadThroughTheDialog();
    if (i % 250 == 0) std::printf("  after %4d more loads: %+ld KiB\n", i, ResidentKiB() - before);
  }
  const long growth = ResidentKiB() - before;
  std::printf("resident memory over %d loads: %+ld KiB, %.1f KiB a load (goal flat within %ld KiB: %s)\n", kMemoryLoads,
              growth, static_cast<double>(growth) / kMemoryLoads, kMemorySlackKiB,
              growth <= kMemorySlackKiB ? "ok" : "MISSED");
  if (unanswered) std::printf("  %d dialogs did not take the name\n", unanswered);
#if defined(__SANITIZE_ADDRESS__)
  std::printf("  (AddressSanitizer build: its quarantine keeps freed memory resident; judge a release build)\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  AfxApplication application(argc, argv);
  InstallProgramComponents();
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  picture = folder.filePath("picture.bmp").toStdString();

  CInspectionDlg dlg;
  window = &dlg;
  AnswerVideoSetupFilesOnly();
  ModalAnswers::Push([](QWidget& shown) {
    // The window's own picture, saved through the save dialog, is the one loaded.
    AnswerWith(picture);
    Click(IDC_SAVE_IMAGE);
    const long first = ResidentKiB();
    RunCollector times;
    benchmark::RunSpecifiedBenchmarks(&times);
    PrintRatios(times);
    PrintMemory(first);
    shown.close();
  });
  const INT_PTR result = dlg.DoModal();
  benchmark::Shutdown();
  return result == IDCANCEL && unanswered == 0 ? 0 : 1;
}
