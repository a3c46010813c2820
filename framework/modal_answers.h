#pragma once
// The testing seam: a test answers the next modal window the framework runs (dialog, message
// box, popup menu) by acting on its real widgets, from inside that window's modal loop.
//
//   ModalAnswers::Push([](QWidget& box) { ... click the real OK button ... });
#include <cstddef>
#include <functional>

class QWidget;

class ModalAnswers {
 public:
  using Answer = std::function<void(QWidget& window)>;

  // Queues an answer for the next modal window; answers are used in the order pushed.
  static void Push(Answer answer);
  static std::size_t Pending();
  // Forgets queued answers and the count of unanswered windows.
  static void Reset();

  // When on, a modal window that finds no answer is closed at once and counted, so that a test
  // fails instead of hanging. Off by default, as in the real program.
  static void CloseUnanswered(bool enable);
  static std::size_t UnansweredCount();

  // The framework calls this from inside the modal loop of a window that is on screen.
  static void Shown(QWidget& window);
};
