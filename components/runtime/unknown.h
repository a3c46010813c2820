#pragma once
// The base interface every component interface starts with, and the runtime's own interfaces.
#include <cstdint>

#include "components/runtime/guid.h"
#include "components/runtime/status.h"

// Component strings: counted UTF-16 strings, see component_string.h.
using BSTR = char16_t*;

struct IUnknown {
  static constexpr InterfaceId kId{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  virtual HRESULT QueryInterface(const InterfaceId& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Asked after a failed call: does the component leave error information for this interface?
struct ISupportErrorInfo : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

  // S_OK when it does, S_FALSE when it does not.
  virtual HRESULT InterfaceSupportsErrorInfo(const InterfaceId& iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

// The error information a failing component leaves for its caller's thread.
struct IErrorInfo : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

  // The interface that declared the failed operation.
  virtual HRESULT GetGUID(InterfaceId* iid) = 0;
  // A new component string the caller frees; may be empty.
  virtual HRESULT GetDescription(BSTR* description) = 0;

 protected:
  ~IErrorInfo() = default;
};

// Components that need a separate start after creation offer this.
struct IRunnableObject : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0x00000126, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  virtual HRESULT Run() = 0;

 protected:
  ~IRunnableObject() = default;
};
