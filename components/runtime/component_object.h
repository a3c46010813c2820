#pragma once
// The shared implementation of a component's identity: reference counting, the interface query
// and the error-information support, for every interface the component lists.
#include <atomic>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "components/runtime/component_ref.h"
#include "components/runtime/error_info.h"
#include "components/runtime/unknown.h"

template <class... Interfaces>
class ComponentObject : public ISupportErrorInfo, public Interfaces... {
 public:
  HRESULT QueryInterface(const InterfaceId& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kId || iid == ISupportErrorInfo::kId) {
      *out = static_cast<ISupportErrorInfo*>(this);
    } else {
      *out = FindAny(iid);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  std::uint32_t AddRef() override { return ++count_; }
  std::uint32_t Release() override {
    const std::uint32_t left = --count_;
    if (left == 0) delete this;
    return left;
  }

  // Error information is left for every interface the component implements.
  HRESULT InterfaceSupportsErrorInfo(const InterfaceId& iid) override { return FindAny(iid) ? S_OK : S_FALSE; }

  // The component's IUnknown, counted once, for a class factory to hand out.
  IUnknown* NewReference() {
    AddRef();
    return static_cast<ISupportErrorInfo*>(this);
  }

 protected:
  ComponentObject() = default;
  virtual ~ComponentObject() = default;

  // Leaves error information for the caller and returns the failure status.
  static HRESULT Fail(HRESULT status, const InterfaceId& declaring, std::string_view description) {
    ReportErrorInfo(declaring, description);
    return status;
  }

  // Fills an out-value; a null address is the caller's fault and is reported as such.
  template <class T>
  static HRESULT Deliver(T* out, T value, const InterfaceId& declaring, const char* operation) {
    if (!out) return Fail(E_POINTER, declaring, std::string(operation) + ": the out-value address is null");
    *out = value;
    return S_OK;
  }

 private:
  void* FindAny(const InterfaceId& iid) {
    void* found = nullptr;
    ((found = found ? found : Find<Interfaces>(iid)), ...);
    return found;
  }

  // The interface I and each interface it extends, up to IUnknown.
  template <class I>
  void* Find(const InterfaceId& iid) {
    if (iid == I::kId) return static_cast<I*>(this);
    if constexpr (!std::is_same_v<typename I::Base, IUnknown>) {
      if (void* found = Find<typename I::Base>(iid)) return found;
    }
    return nullptr;
  }

  std::atomic<std::uint32_t> count_{0};
};

// A class factory for the registry: a new object of C, counted once.
template <class C>
HRESULT CreateComponentObject(IUnknown** out) {
  C* object = new (std::nothrow) C();
  if (!object) return E_OUTOFMEMORY;
  *out = object->NewReference();
  return S_OK;
}

// A new object of C, seen through its interface I.
template <class I, class C>
ComponentRef<I> MakeComponent(C* object) {
  ComponentRef<IUnknown> unknown = ComponentRef<IUnknown>::Adopt(object->NewReference());
  ComponentRef<I> ref;
  QueryInterfaceInto(unknown.get(), ref);
  return ref;
}
