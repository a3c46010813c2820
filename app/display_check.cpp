/*
 * Tells a missing display from the environment before Qt starts, and an unreachable one from Qt's
 * fatal message while it starts. BeginDisplayWatch puts WatchStart in as Qt's message handler; it
 * ends the process on a fatal message and keeps the others in Held(). EndDisplayWatch puts the
 * earlier handler back and then replays what was kept, in order.
 */
#include "app/display_check.h"

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Qt decides which platform it starts and tells a failure through its fatal message; that
// message is the one dependable sign, whatever the platform (xcb, wayland, or one forced).
struct HeldMessage {
  QtMsgType type;
  std::string category;
  std::string file;
  std::string function;
  int line;
  QString text;
};

QtMessageHandler previousHandler = nullptr;
bool watching = false;
std::vector<HeldMessage>& Held() {
  static std::vector<HeldMessage> held;
  return held;
}

std::string DisplayName() {
  const std::string platform = Environment("QT_QPA_PLATFORM");
  const std::string x = Environment("DISPLAY");
  const std::string wayland = Environment("WAYLAND_DISPLAY");
  std::string name;
  if (!platform.empty()) name = "QT_QPA_PLATFORM=" + platform;
  if (!wayland.empty()) name += (name.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
  if (!x.empty()) name += (name.empty() ? "" : ", ") + std::string("DISPLAY=") + x;
  return name;
}

void WatchStart(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", NoDisplayLine("cannot connect to the display (" + DisplayName() + ")").c_str());
    std::fflush(stderr);
    // Qt would abort next; nothing of the program has started that needs an orderly exit.
    std::_Exit(1);
  }
  // Copied, because Qt's context and its pointers are good only during this call. Null pointers
  // are kept as empty strings, which PassOn turns back into null.
  Held().push_back({type, context.category ? context.category : "", context.file ? context.file : "",
                    context.function ? context.function : "", context.line, text});
}

void PassOn(const HeldMessage& message) {
  const QMessageLogContext context(message.file.empty() ? nullptr : message.file.c_str(), message.line,
                                   message.function.empty() ? nullptr : message.function.c_str(),
                                   message.category.empty() ? nullptr : message.category.c_str());
  if (previousHandler) {
    previousHandler(message.type, context, message.text);
  } else {
    qt_message_output(message.type, context, message.text);
  }
}

}  // namespace

std::string NoDisplayLine(const std::string& reason) { return "tarnwell: no display: " + reason; }

std::string MissingDisplay() {
  // A forced platform may need no display at all, such as offscreen, so Qt is left to try it.
  if (!Environment("QT_QPA_PLATFORM").empty()) return {};
  if (!Environment("DISPLAY").empty() || !Environment("WAYLAND_DISPLAY").empty()) return {};
  return "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

void BeginDisplayWatch() {
  // A second call would save WatchStart itself as the handler to go back to.
  if (watching) return;
  watching = true;
  Held().clear();
  previousHandler = qInstallMessageHandler(WatchStart);
}

void EndDisplayWatch() {
  if (!watching) return;
  watching = false;
  // Before the replay, since with WatchStart still in place a message logged meanwhile would be
  // added to the vector being walked.
  qInstallMessageHandler(previousHandler);
  for (const HeldMessage& message : Held()) PassOn(message);
  Held().clear();
}
