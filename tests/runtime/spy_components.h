#pragma once
// Small components whose answers a test sets, to watch what the runtime does with them.
#include <string>

#include "components/imaging_interfaces.h"
#include "components/runtime/component_object.h"
#include "components/runtime/component_string.h"

// A circle whose operations return a chosen status, optionally leaving error information.
class SpyCircle final : public ComponentObject<ICircleShape> {
 public:
  HRESULT status = S_OK;
  std::string description;         // left as error information when not empty
  bool offersErrorSupport = true;  // answers the query for ISupportErrorInfo
  bool supportsErrorInfo = true;   // says yes when asked about its interface
  int calls = 0;
  double radius = 0.0;

  HRESULT QueryInterface(const InterfaceId& iid, void** out) override {
    if (!offersErrorSupport && iid == ISupportErrorInfo::kId) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return ComponentObject::QueryInterface(iid, out);
  }
  HRESULT InterfaceSupportsErrorInfo(const InterfaceId& iid) override {
    return supportsErrorInfo ? ComponentObject::InterfaceSupportsErrorInfo(iid) : S_FALSE;
  }

  HRESULT GetCenterX(double*) override { return Answer(); }
  HRESULT PutCenterX(double) override { return Answer(); }
  HRESULT GetCenterY(double*) override { return Answer(); }
  HRESULT PutCenterY(double) override { return Answer(); }
  HRESULT GetRadius(double* r) override {
    if (Succeeded(status)) *r = radius;
    return Answer();
  }
  HRESULT PutRadius(double r) override {
    radius = r;
    return Answer();
  }

 private:
  HRESULT Answer() {
    ++calls;
    if (!description.empty()) return Fail(status, ICircleShape::kId, description);
    return status;
  }
};

// A file component that records the string it was given.
class SpyFile final : public ComponentObject<IImageFile> {
 public:
  HRESULT status = S_OK;
  std::u16string received;
  bool receivedNull = false;
  std::size_t liveStringsDuringCall = 0;
  int calls = 0;

  HRESULT PutFileName(BSTR path) override {
    ++calls;
    receivedNull = path == nullptr;
    received = std::u16string(ComponentStringView(path));
    liveStringsDuringCall = LiveComponentStringCount();
    if (Failed(status)) return Fail(status, IImageFileOperations::kId, "cannot use that name");
    return status;
  }
  HRESULT Save(IImageBuffer*) override { return E_NOTIMPL; }
  HRESULT Load(IImageBuffer*) override { return E_NOTIMPL; }
  HRESULT GetErrorNumber(int*) override { return E_NOTIMPL; }
};

// A reference of interface I to a new object of C, and the object itself for inspection.
template <class I, class C>
ComponentRef<I> Make(C*& object) {
  object = new C();
  return MakeComponent<I>(object);
}
