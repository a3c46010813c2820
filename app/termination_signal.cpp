#include "app/termination_signal.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>

#include "framework/win_app.h"
#include "framework/wnd.h"

namespace {

constexpr std::chrono::milliseconds kCloseInterval{50};

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  return set;
}

// A program the window starts (the browser for the manual) takes SIGTERM as it always would.
void UnblockInChild() {
  const sigset_t set = TerminationSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void TerminationSignal::Block() {
  const sigset_t set = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_atfork(nullptr, nullptr, UnblockInChild);
}

TerminationSignal::TerminationSignal() {
  sigset_t blocked;
  // Only when main blocked it: otherwise another thread could take the signal first.
  if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || !sigismember(&blocked, SIGTERM)) return;
  const sigset_t set = TerminationSet();
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Received(); });
  closing_.setInterval(kCloseInterval);
  connect(&closing_, &QTimer::timeout, this, [this] { CloseNext(); });
}

TerminationSignal::~TerminationSignal() {
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void TerminationSignal::Received() {
  signalfd_siginfo info{};
  while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  if (closing_.isActive()) return;
  std::fputs("tarnwell: SIGTERM: closing the window\n", stderr);
  CloseNext();
  closing_.start();
}

void TerminationSignal::CloseNext() {
  // A box standing over the window first: its handler then runs to its end, as it would after OK.
  CWnd* main = AfxGetMainWnd();
  QWidget* window = main ? main->GetSafeHwnd() : nullptr;
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != window) {
    modal->close();
    return;
  }
  closing_.stop();
  if (window) window->close();
}
