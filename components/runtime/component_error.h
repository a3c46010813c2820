#pragma once
// The error raised by every failed component call.
#include <exception>
#include <string>

#include "components/runtime/component_ref.h"

class ComponentError : public std::exception {
 public:
  explicit ComponentError(HRESULT status, ComponentRef<IErrorInfo> errorInfo = {});

  HRESULT status() const { return status_; }
  // The component's error information, empty when it gave none.
  const ComponentRef<IErrorInfo>& ErrorInfo() const { return errorInfo_; }
  // The component's description as UTF-8, empty when it gave none.
  const std::string& description() const { return description_; }
  // "0x80004003", the status as the operator sees it.
  std::string StatusText() const;

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  HRESULT status_;
  ComponentRef<IErrorInfo> errorInfo_;
  std::string description_;
  std::string message_;
};
