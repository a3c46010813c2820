/*
 * Keeps a shared map from class id to factory and creates objects through it. One mutex guards the
 * map but is held only while it is read or changed: the factory is copied and runs after the lock
 * is gone, so a factory may use the registry itself.
 */
#include "components/runtime/class_registry.h"

ClassRegistry& ClassRegistry::Instance() {
  static ClassRegistry registry;
  return registry;
}

void ClassRegistry::Register(const ClassId& clsid, ClassFactory factory, std::uint32_t contexts) {
  std::lock_guard lock(mutex_);
  classes_[clsid] = Entry{std::move(factory), contexts};
}

bool ClassRegistry::Unregister(const ClassId& clsid) {
  std::lock_guard lock(mutex_);
  return classes_.erase(clsid) > 0;
}

bool ClassRegistry::IsRegistered(const ClassId& clsid) const {
  std::lock_guard lock(mutex_);
  return classes_.count(clsid) > 0;
}

HRESULT ClassRegistry::CreateInstance(const ClassId& clsid, IUnknown* outer, std::uint32_t context,
                                      const InterfaceId& iid, void** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ClassFactory factory;
  {
    std::lock_guard lock(mutex_);
    const auto found = classes_.find(clsid);
    // One common bit is enough: a class registered with 0x1 is found by a request for 0x7.
    if (found == classes_.end() || (found->second.contexts & context) == 0) return REGDB_E_CLASSNOTREG;
    factory = found->second.factory;
  }
  ComponentRef<IUnknown> object;
  const HRESULT created = factory(reinterpret_cast<IUnknown**>(object.ReceiveAddress()));
  if (Failed(created)) return created;
  if (!object) return E_UNEXPECTED;
  // The query gives the caller its own count; the factory's count is returned when object goes out
  // of scope.
  return object->QueryInterface(iid, out);
}

HRESULT RunObject(IUnknown* object) {
  if (!object) return E_INVALIDARG;
  ComponentRef<IRunnableObject> runnable;
  if (Failed(QueryInterfaceInto(object, runnable))) return S_OK;
  return runnable->Run();
}
