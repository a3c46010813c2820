#pragma once
// Every failure the window reports to the operator is also written to stderr as one line, so
// that an integrator (or the journal, for a desktop start) can tell why:
//   tarnwell: VideoCapture Open failed: error 22, status 0x80004005: <the component's description>
#include <optional>
#include <string>
#include <string_view>

#include "components/runtime/call.h"
#include "components/runtime/component_error.h"

// The line, without its end; line breaks in the description become blanks and a very long
// description is cut.
std::string FailureLine(std::string_view component, std::string_view operation, const ComponentError& error,
                        std::optional<int> errorNumber = std::nullopt);
// The line without "tarnwell: ", as a notice's detail (Station::Warn writes it to stderr).
std::string FailureDetail(std::string_view component, std::string_view operation, const ComponentError& error,
                          std::optional<int> errorNumber = std::nullopt);
void ReportFailure(std::string_view component, std::string_view operation, const ComponentError& error,
                   std::optional<int> errorNumber = std::nullopt);

// The error number a component keeps for its last failure, which the window shows with it.
template <class Interface>
int ErrorNumberOf(const ComponentRef<Interface>& component) {
  int number = 0;
  Call(component, &Interface::GetErrorNumber, &number);
  return number;
}
