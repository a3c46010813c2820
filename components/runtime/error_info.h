#pragma once
// The error-information protocol: a failing component leaves an error object for its caller's
// thread, and the caller takes it after the failed call.
#include <string_view>

#include "components/runtime/component_ref.h"

// A new error object naming the declaring interface and describing the fault (UTF-8).
ComponentRef<IErrorInfo> CreateErrorInfo(const InterfaceId& declaring, std::string_view description);

// Replaces the thread's error object (null clears it).
void SetErrorInfo(IErrorInfo* info);
// Hands the thread's error object to the caller and clears it: S_OK, or S_FALSE when there is none.
HRESULT GetErrorInfo(IErrorInfo** out);

// What a component does on failure: CreateErrorInfo, then SetErrorInfo.
void ReportErrorInfo(const InterfaceId& declaring, std::string_view description);
