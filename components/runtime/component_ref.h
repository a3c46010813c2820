#pragma once
// A counted reference to one interface of a component, or empty.
#include <utility>

#include "components/runtime/unknown.h"

template <class I>
class ComponentRef {
 public:
  ComponentRef() = default;
  // Takes over a reference the caller already counted (a fresh object, an out-value).
  static ComponentRef Adopt(I* counted) {
    ComponentRef ref;
    ref.pointer_ = counted;
    return ref;
  }

  ComponentRef(const ComponentRef& other) : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  ComponentRef(ComponentRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComponentRef& operator=(ComponentRef other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComponentRef() { Release(); }

  I* get() const { return pointer_; }
  I* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  bool empty() const { return pointer_ == nullptr; }

  // Releasing an empty reference does nothing.
  void Release() {
    if (I* p = std::exchange(pointer_, nullptr)) p->Release();
  }

  // Empties the reference and gives the address an operation fills with a counted reference.
  void** ReceiveAddress() {
    Release();
    return reinterpret_cast<void**>(&pointer_);
  }

  // Hands the counted reference to the caller and leaves this one empty.
  I* Detach() { return std::exchange(pointer_, nullptr); }

 private:
  I* pointer_ = nullptr;
};

// Asks a component for interface I; the destination is emptied first.
template <class I, class Source>
HRESULT QueryInterfaceInto(Source* source, ComponentRef<I>& destination) {
  void** out = destination.ReceiveAddress();
  if (!source) return E_POINTER;
  return source->QueryInterface(I::kId, out);
}
