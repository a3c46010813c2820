#pragma once
// Creation of components by class id: the registry of known classes and the steps that create,
// start and query a component.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "components/runtime/component_ref.h"

// Where a class may run; the program asks for all three together.
inline constexpr std::uint32_t kInProcessServer = 0x1;
inline constexpr std::uint32_t kInProcessHandler = 0x2;
inline constexpr std::uint32_t kLocalServer = 0x4;
inline constexpr std::uint32_t kAnyContext = kInProcessServer | kInProcessHandler | kLocalServer;

// Makes a new object and hands out its IUnknown, counted once.
using ClassFactory = std::function<HRESULT(IUnknown** out)>;

class ClassRegistry {
 public:
  static ClassRegistry& Instance();

  // Registering a class id again replaces its factory.
  void Register(const ClassId& clsid, ClassFactory factory, std::uint32_t contexts = kInProcessServer);
  bool Unregister(const ClassId& clsid);
  bool IsRegistered(const ClassId& clsid) const;

  // Creates an object of the class and asks it for iid.
  HRESULT CreateInstance(const ClassId& clsid, IUnknown* outer, std::uint32_t context, const InterfaceId& iid,
                         void** out) const;

 private:
  struct Entry {
    ClassFactory factory;
    std::uint32_t contexts;
  };
  mutable std::mutex mutex_;
  std::map<ClassId, Entry> classes_;
};

// Puts a new object into its running state; objects without a separate start are running already.
HRESULT RunObject(IUnknown* object);

// Fills ref with a new component of class clsid: create with every context, start, query for I,
// release the first reference. When any step fails the reference stays empty, silently.
template <class I>
void CreateComponent(ComponentRef<I>& ref, const ClassId& clsid) {
  ref.Release();
  ComponentRef<IUnknown> unknown;
  if (Failed(ClassRegistry::Instance().CreateInstance(clsid, nullptr, kAnyContext, IUnknown::kId,
                                                      unknown.ReceiveAddress()))) {
    return;
  }
  if (Succeeded(RunObject(unknown.get()))) {
    if (Failed(QueryInterfaceInto(unknown.get(), ref))) ref.Release();
  }
}
