/*
 * Keeps at most one error object per thread. A failing component turns an interface id and a UTF-8
 * text into an object and puts it in a thread-local slot; the caller, on the same thread, takes it
 * out. The slot owns one reference, which passes to whoever takes the object.
 */
#include "components/runtime/error_info.h"

#include <string>

#include "components/runtime/component_object.h"
#include "components/runtime/component_string.h"

namespace {

class ErrorObject final : public ComponentObject<IErrorInfo> {
 public:
  ErrorObject(const InterfaceId& declaring, std::u16string description)
      : declaring_(declaring), description_(std::move(description)) {}

  HRESULT GetGUID(InterfaceId* iid) override {
    if (!iid) return E_POINTER;
    *iid = declaring_;
    return S_OK;
  }
  HRESULT GetDescription(BSTR* description) override {
    if (!description) return E_POINTER;
    *description = AllocComponentString(description_);
    return *description ? S_OK : E_OUTOFMEMORY;
  }

 private:
  InterfaceId declaring_;
  std::u16string description_;
};

thread_local ComponentRef<IErrorInfo> threadErrorInfo;

}  // namespace

ComponentRef<IErrorInfo> CreateErrorInfo(const InterfaceId& declaring, std::string_view description) {
  std::u16string wide;
  try {
    // A text that fails to convert gives way to a fixed one, so the caller still finds an error
    // object.
    wide = Utf8ToUtf16(description);
  } catch (const std::exception&) {
    wide = u"(undecodable description)";
  }
  auto* object = new ErrorObject(declaring, std::move(wide));
  ComponentRef<IErrorInfo> info;
  object->QueryInterface(IErrorInfo::kId, info.ReceiveAddress());
  return info;
}

void SetErrorInfo(IErrorInfo* info) {
  // The slot needs a reference of its own: ReportErrorInfo passes a pointer whose temporary owner
  // is gone when its statement ends.
  if (info) info->AddRef();
  threadErrorInfo = ComponentRef<IErrorInfo>::Adopt(info);
}

HRESULT GetErrorInfo(IErrorInfo** out) {
  if (!out) return E_POINTER;
  *out = threadErrorInfo.Detach();
  return *out ? S_OK : S_FALSE;
}

void ReportErrorInfo(const InterfaceId& declaring, std::string_view description) {
  SetErrorInfo(CreateErrorInfo(declaring, description).get());
}
