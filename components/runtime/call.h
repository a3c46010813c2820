#pragma once
// The one way the program calls a component operation:
//   Call(m_circle, &ICircleShape::PutRadius, 50.0);
//   double x = 0.0; Call(m_circle, &ICircleShape::GetCenterX, &x);
// Texts (std::string) are passed as component strings that live for the call. An empty reference
// raises ComponentError(E_POINTER) without reaching a component; a failure status raises
// ComponentError with the component's error information when it gives some.
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "components/runtime/component_error.h"
#include "components/runtime/component_string.h"
#include "components/runtime/error_info.h"

namespace call_detail {

template <class T>
struct IsComponentRef : std::false_type {};
template <class I>
struct IsComponentRef<ComponentRef<I>> : std::true_type {};

// Texts become component strings; a component reference is lent as its interface, without an
// extra count; everything else passes through as it is.
template <class Arg>
auto Prepare(Arg&& arg) {
  using T = std::remove_cvref_t<Arg>;
  if constexpr (IsComponentRef<T>::value) {
    return arg.get();
  } else if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>) {
    return std::make_unique<ComponentString>(std::string_view(arg));
  } else {
    return T(arg);
  }
}

inline BSTR Pass(std::unique_ptr<ComponentString>& text) { return text->get(); }
template <class T>
T& Pass(T& value) {
  return value;
}

// Takes the error information a failed call left, if the component offers it for the
// interface that declares the operation.
template <class Declaring>
ComponentRef<IErrorInfo> TakeErrorInfo(IUnknown* component) {
  ComponentRef<ISupportErrorInfo> support;
  if (Failed(QueryInterfaceInto(component, support))) return {};
  const bool supported = support->InterfaceSupportsErrorInfo(Declaring::kId) == S_OK;
  support.Release();
  if (!supported) return {};
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(&info) != S_OK) return {};
  return ComponentRef<IErrorInfo>::Adopt(info);
}

}  // namespace call_detail

template <class Target, class Declaring, class... Params, class... Args>
void Call(const ComponentRef<Target>& target, HRESULT (Declaring::*operation)(Params...), Args&&... args) {
  static_assert(std::is_base_of_v<Declaring, Target>, "the operation belongs to another interface");
  auto prepared = std::make_tuple(call_detail::Prepare(std::forward<Args>(args))...);
  if (!target) throw ComponentError(E_POINTER);
  const HRESULT status =
      std::apply([&](auto&... values) { return (target.get()->*operation)(call_detail::Pass(values)...); }, prepared);
  if (Failed(status)) throw ComponentError(status, call_detail::TakeErrorInfo<Declaring>(target.get()));
}
