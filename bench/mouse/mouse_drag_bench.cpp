// Dragging the circle over a 512 x 480 image in the real window on the offscreen platform: each
// mouse event's whole cycle, from the display's event through the handler and the measurement to
// the repainted window, in events per second, against a desktop mouse's fastest report rate and
// against the measurement cycle alone with its repaint.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "app/inspection_dlg.h"
#include "bench/run_collector.h"
#include "components/display/image_display_widget.h"
#include "components/runtime/call.h"
#include "framework/application.h"
#include "framework/dialog_window.h"
#include "framework/modal_answers.h"
#include "framework/win_app.h"
#include "res/resource_ids.h"
#include "tests/app/program_components.h"

CWinApp theBenchApp;

namespace {

// The fastest report rate of desktop mice: every event must be done before the next one.
constexpr double kMouseReportsPerSecond = 1000.0;

CInspectionDlg* window = nullptr;

ImageDisplayWidget* DisplayWidget() {
  return dynamic_cast<ImageDisplayWidget*>(window->GetDlgItem(IDC_DISPLAY)->GetSafeHwnd());
}

// Counts the display's paints, so the figures show that every event was repainted.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};
PaintCounter* paintCounter = nullptr;

// A mouse event on the display widget, as the platform delivers it.
void Send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
  QWidget* display = DisplayWidget();
  QMouseEvent event(type, at, display->mapToGlobal(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(display, &event);
}

// The widget position of image pixel (x, y), wherever the display has fitted the image.
QPointF At(double x, double y) {
  const QRectF area = DisplayWidget()->ImageArea();
  return area.topLeft() + QPointF((x + 0.5) * area.width() / 512, (y + 0.5) * area.height() / 480);
}

void ReportPaints(benchmark::State& state, int paintsBefore) {
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["paints/event"] = static_cast<double>(paintCounter->paints - paintsBefore) / state.iterations();
}

// The reference: the cycle every edit ends with, and the repaint.
void BM_MeasureAndRepaint(benchmark::State& state) {
  const int paintsBefore = paintCounter->paints;
  for (auto _ : state) {
    window->Measure();
    QCoreApplication::processEvents();
  }
  ReportPaints(state, paintsBefore);
}
BENCHMARK(BM_MeasureAndRepaint);

// The centre follows the pointer round an ellipse over the image.
void BM_LeftDragMove(benchmark::State& state) {
  Send(QEvent::MouseButtonPress, At(256, 240), Qt::LeftButton, Qt::LeftButton);
  QCoreApplication::processEvents();
  const int paintsBefore = paintCounter->paints;
  int step = 0;
  for (auto _ : state) {
    const double angle = (step++ % 360) * 3.14159265358979 / 180;
    Send(QEvent::MouseMove, At(256 + 200 * std::cos(angle), 240 + 180 * std::sin(angle)), Qt::NoButton, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  ReportPaints(state, paintsBefore);
  Send(QEvent::MouseButtonRelease, At(256, 240), Qt::LeftButton, Qt::NoButton);
  Call(window->m_circle, &ICircleShape::PutCenterX, 256.0);
  Call(window->m_circle, &ICircleShape::PutCenterY, 240.0);
}
BENCHMARK(BM_LeftDragMove);

// The radius grows and shrinks between 50 and 250 as the pointer goes right and back.
void BM_RightDragMove(benchmark::State& state) {
  Call(window->m_circle, &ICircleShape::PutRadius, 50.0);
  Send(QEvent::MouseButtonPress, At(100, 240), Qt::RightButton, Qt::RightButton);
  QCoreApplication::processEvents();
  const int paintsBefore = paintCounter->paints;
  int step = 0;
  for (auto _ : state) {
    const int phase = step++ % 400;
    const int x = 100 + (phase < 200 ? phase : 400 - phase);
    Send(QEvent::MouseMove, At(x, 240), Qt::NoButton, Qt::RightButton);
    QCoreApplication::processEvents();
  }
  ReportPaints(state, paintsBefore);
  Send(QEvent::MouseButtonRelease, At(100, 240), Qt::RightButton, Qt::NoButton);
}
BENCHMARK(BM_RightDragMove);

void PrintRatios(const RunCollector& times) {
  const double reference = times.Seconds("BM_MeasureAndRepaint");
  const double left = times.Seconds("BM_LeftDragMove");
  const double right = times.Seconds("BM_RightDragMove");
  if (reference <= 0 || left <= 0 || right <= 0) {
    std::printf("\nratios: not every benchmark ran\n");
    return;
  }
  const QSize size = DisplayWidget()->size();
  std::printf("\ndisplay %d x %d, image 512 x 480\n", size.width(), size.height());
  for (const auto& [name, seconds] : {std::pair{"left drag", left}, std::pair{"right drag", right}}) {
    const double perSecond = 1.0 / seconds;
    std::printf("%-10s %8.0f events/s = %6.1fx a %.0f Hz mouse (%s); %4.2fx the cycle and repaint alone\n", name,
                perSecond, perSecond / kMouseReportsPerSecond, kMouseReportsPerSecond,
                perSecond > kMouseReportsPerSecond ? "keeps up" : "FALLS BEHIND", seconds / reference);
  }
#if defined(__SANITIZE_ADDRESS__)
  std::printf("  (sanitizer build: judge a release build)\n");
#endif
}

// The start-up asks for the camera's settings first, when it does: files only.
bool AnswerSettingsDialog(QWidget& shown) {
  auto* dialogWindow = dynamic_cast<DialogWindow*>(&shown);
  CWnd* dialog = dialogWindow ? dialogWindow->owner() : nullptr;
  if (!dialog || dialog == window || !dialog->GetDlgItem(IDC_NO_CAMERA)) return false;
  qobject_cast<QAbstractButton*>(dialog->GetDlgItem(IDC_NO_CAMERA)->GetSafeHwnd())->click();
  qobject_cast<QAbstractButton*>(dialog->GetDlgItem(IDOK)->GetSafeHwnd())->click();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  AfxApplication application(argc, argv);
  InstallProgramComponents();

  CInspectionDlg dlg;
  window = &dlg;
  const auto answer = [](QWidget& shown) {
    if (AnswerSettingsDialog(shown)) return;
    PaintCounter counter;
    paintCounter = &counter;
    DisplayWidget()->installEventFilter(&counter);
    // A picture with something to see under the circle.
    unsigned char* pixels = nullptr;
    Call(window->m_image, &IImageBuffer::GetPixels, &pixels, 0);
    for (int i = 0; i < 512 * 480; ++i) pixels[i] = static_cast<unsigned char>((i % 512) ^ (i / 512));
    Call(window->m_display, &IImageDisplay::SetImage, window->m_image);
    QCoreApplication::processEvents();

    RunCollector times;
    benchmark::RunSpecifiedBenchmarks(&times);
    PrintRatios(times);
    DisplayWidget()->removeEventFilter(&counter);
    shown.close();
  };
  ModalAnswers::Push(answer);
  ModalAnswers::Push(answer);
  const INT_PTR result = dlg.DoModal();
  benchmark::Shutdown();
  return result == IDCANCEL ? 0 : 1;
}
