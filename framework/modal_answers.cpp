/*
 * Keeps one queue of answers for the whole process. Shown hands the window to the oldest answer;
 * with none queued it leaves the window alone, or closes and counts it when closeUnanswered is on.
 */
#include "framework/modal_answers.h"

#include <QWidget>
#include <deque>

namespace {

struct State {
  std::deque<ModalAnswers::Answer> answers;
  bool closeUnanswered = false;
  std::size_t unanswered = 0;
};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

void ModalAnswers::Push(Answer answer) { TheState().answers.push_back(std::move(answer)); }

std::size_t ModalAnswers::Pending() { return TheState().answers.size(); }

// closeUnanswered is left as it was set.
void ModalAnswers::Reset() {
  TheState().answers.clear();
  TheState().unanswered = 0;
}

void ModalAnswers::CloseUnanswered(bool enable) { TheState().closeUnanswered = enable; }

std::size_t ModalAnswers::UnansweredCount() { return TheState().unanswered; }

void ModalAnswers::Shown(QWidget& window) {
  State& state = TheState();
  if (state.answers.empty()) {
    if (state.closeUnanswered) {
      ++state.unanswered;
      window.close();
    }
    return;
  }
  // Taken off the queue before it runs, because an answer may open another modal window, whose
  // Shown must find the next one.
  Answer answer = std::move(state.answers.front());
  state.answers.pop_front();
  answer(window);
}
