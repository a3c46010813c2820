#pragma once
// The real capture component behind a thin wrapper that logs every operation the window calls on
// it, in order and with the time of the call, and forwards it unchanged: the status, the error
// information and the out-values are the real component's. Each entry also keeps when the call
// returned and its status.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "components/imaging_interfaces.h"
#include "components/runtime/class_registry.h"
#include "components/runtime/component_object.h"
#include "components/runtime/component_string.h"
#include "components/video_capture/video_capture.h"

struct CaptureCall {
  std::string operation;
  std::chrono::steady_clock::time_point at;
  // PutSettingsFile: the path; GetErrorNumber: the number given.
  std::string detail;
  // What the log's probe said at the moment of the call.
  bool probe = false;
  std::chrono::steady_clock::time_point ended;
  HRESULT status = S_OK;
};

struct CaptureLog {
  std::vector<CaptureCall> calls;
  std::function<bool()> probe = [] { return false; };

  std::vector<std::string> Operations() const {
    std::vector<std::string> names;
    for (const CaptureCall& call : calls) names.push_back(call.operation);
    return names;
  }
};

class LoggedVideoCapture final : public ComponentObject<IVideoCapture, ICaptureNotices> {
 public:
  explicit LoggedVideoCapture(CaptureLog& log) : log_(log) {}

  HRESULT PutSettingsFile(BSTR path) override {
    return Logged(
        "PutSettingsFile", [&] { return real_->PutSettingsFile(path); }, Utf16ToUtf8(ComponentStringView(path)));
  }
  HRESULT Open() override {
    return Logged("Open", [&] { return real_->Open(); });
  }
  HRESULT Close() override {
    return Logged("Close", [&] { return real_->Close(); });
  }
  HRESULT GetErrorNumber(int* number) override {
    const HRESULT status = Logged("GetErrorNumber", [&] { return real_->GetErrorNumber(number); });
    if (number) log_.calls.back().detail = std::to_string(*number);
    return status;
  }
  HRESULT Grab(IImageBuffer* image) override {
    return Logged("Grab", [&] { return real_->Grab(image); });
  }
  HRESULT PrepareImage(IImageBuffer* image) override {
    return Logged("PrepareImage", [&] { return real_->PrepareImage(image); });
  }
  // Notices are passed on unlogged: whoever drives the capture may poll them at any time.
  HRESULT TakeNotice(BSTR* text, int* kind, int* taken) override {
    ComponentRef<ICaptureNotices> notices;
    if (const HRESULT status = QueryInterfaceInto(real_.get(), notices); Failed(status)) return status;
    return notices->TakeNotice(text, kind, taken);
  }

 private:
  template <class Forward>
  HRESULT Logged(const char* operation, Forward forward, std::string detail = {}) {
    CaptureCall call;
    call.operation = operation;
    call.at = std::chrono::steady_clock::now();
    call.detail = std::move(detail);
    call.probe = log_.probe();
    log_.calls.push_back(std::move(call));
    const std::size_t index = log_.calls.size() - 1;
    const HRESULT status = forward();
    log_.calls[index].ended = std::chrono::steady_clock::now();
    log_.calls[index].status = status;
    return status;
  }

  CaptureLog& log_;
  ComponentRef<IVideoCapture> real_ = MakeComponent<IVideoCapture>(new VideoCapture);
};

// Every VideoCapture the program creates from now on is a logged one.
inline void RegisterLoggedVideoCapture(CaptureLog& log) {
  ClassRegistry::Instance().Register(CLSID_VideoCapture, [&log](IUnknown** out) {
    *out = (new LoggedVideoCapture(log))->NewReference();
    return S_OK;
  });
}
