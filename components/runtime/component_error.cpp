/*
 * Turns a failed status and optional error information into an exception whose texts are built
 * once, at construction, so what() only hands out a stored string.
 */
#include "components/runtime/component_error.h"

#include <cstdio>

#include "components/runtime/component_string.h"

namespace {

std::string DescriptionOf(const ComponentRef<IErrorInfo>& info) {
  if (!info) return {};
  BSTR text = nullptr;
  if (Failed(info->GetDescription(&text))) return {};
  std::string description = Utf16ToUtf8(ComponentStringView(text));
  // The text is ours to free, once its UTF-8 copy exists.
  FreeComponentString(text);
  return description;
}

}  // namespace

// Members initialise in declaration order, so errorInfo_ is filled before DescriptionOf reads it.
ComponentError::ComponentError(HRESULT status, ComponentRef<IErrorInfo> errorInfo)
    : status_(status), errorInfo_(std::move(errorInfo)), description_(DescriptionOf(errorInfo_)) {
  message_ = "component error " + StatusText();
  if (!description_.empty()) message_ += ": " + description_;
}

std::string ComponentError::StatusText() const {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status_));
  return text;
}
