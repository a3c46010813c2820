#pragma once
// The real capture component behind a wrapper that records what the window and live mode ask of
// it, and that can make a Grab or a wait fail after so many, as a camera does that breaks
// mid-stream. Everything else is forwarded unchanged.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "components/imaging_interfaces.h"
#include "components/runtime/class_registry.h"
#include "components/runtime/component_object.h"
#include "components/video_capture/video_capture.h"

struct CaptureProbe {
  std::mutex mutex;
  std::vector<std::string> operations;  // every call but WaitForFrame, in order
  std::atomic<int> grabs{0};
  std::atomic<int> readyWaits{0};
  std::atomic<bool> waitedAfterClose{false};
  std::atomic<bool> closed{false};
  // Counts from the start of the window: the Grab after this many fails, the wait that would
  // say "ready" for the n-th time fails instead. Negative: never.
  int failGrabAfter = -1;
  int failWaitAfter = -1;
  VideoCapture* real = nullptr;

  std::vector<std::string> Operations() {
    std::lock_guard lock(mutex);
    return operations;
  }
  int Count(const std::string& operation) {
    std::lock_guard lock(mutex);
    int count = 0;
    for (const std::string& seen : operations) count += seen == operation;
    return count;
  }
};

class ProbedVideoCapture final : public ComponentObject<IVideoCapture, IVideoCaptureLive> {
 public:
  explicit ProbedVideoCapture(CaptureProbe& probe) : probe_(probe) { probe_.real = real_; }

  HRESULT PutSettingsFile(BSTR path) override { return Logged("PutSettingsFile", realRef_->PutSettingsFile(path)); }
  HRESULT Open() override { return Logged("Open", realRef_->Open()); }
  HRESULT Close() override {
    probe_.closed = true;
    return Logged("Close", realRef_->Close());
  }
  HRESULT GetErrorNumber(int* number) override { return Logged("GetErrorNumber", realRef_->GetErrorNumber(number)); }
  HRESULT PrepareImage(IImageBuffer* image) override { return Logged("PrepareImage", realRef_->PrepareImage(image)); }
  HRESULT Grab(IImageBuffer* image) override {
    const int grab = probe_.grabs++;
    if (probe_.failGrabAfter >= 0 && grab >= probe_.failGrabAfter)
      return Logged("Grab", Fail(E_FAIL, IVideoCaptureOperations::kId, "Grab: the camera was unplugged"));
    return Logged("Grab", realRef_->Grab(image));
  }
  HRESULT WaitForFrame(int timeoutMs, int* ready) override {
    if (probe_.closed) probe_.waitedAfterClose = true;
    const HRESULT status = real_->WaitForFrame(timeoutMs, ready);
    if (Succeeded(status) && *ready && timeoutMs > 0) {
      const int count = ++probe_.readyWaits;
      if (probe_.failWaitAfter >= 0 && count > probe_.failWaitAfter)
        return Fail(MakeStatus(0x800705B4u), IVideoCaptureLive::kId, "WaitForFrame: no new frame came within 2000 ms");
    }
    return status;
  }

 private:
  HRESULT Logged(const char* operation, HRESULT status) {
    std::lock_guard lock(probe_.mutex);
    probe_.operations.push_back(operation);
    return status;
  }

  CaptureProbe& probe_;
  VideoCapture* real_ = new VideoCapture;
  ComponentRef<IVideoCapture> realRef_ = MakeComponent<IVideoCapture>(real_);
};

// Every VideoCapture the program creates from now on is a probed one.
inline void RegisterProbedVideoCapture(CaptureProbe& probe) {
  ClassRegistry::Instance().Register(CLSID_VideoCapture, [&probe](IUnknown** out) {
    *out = (new ProbedVideoCapture(probe))->NewReference();
    return S_OK;
  });
}
