#pragma once
// The control host: creates a window's hosted component controls from their class ids, hands
// each one its initial state from the template, and passes its events to the window.
#include <cstdint>
#include <functional>
#include <span>

#include "components/runtime/component_ref.h"

class QWidget;

// What the host offers a control it created: the way to raise its events.
class ControlSite {
 public:
  virtual void FireEvent(int dispatchId, std::span<const std::int32_t> params) = 0;

 protected:
  ~ControlSite() = default;
};

struct HostedControl {
  QWidget* widget = nullptr;  // a child of the parent the factory was given
  ComponentRef<IUnknown> unknown;
};

// Creates one control as a child of parent from its saved state; returns an empty control
// (no widget) when it cannot. The site outlives the widget.
using ControlFactory =
    std::function<HostedControl(QWidget& parent, std::span<const std::uint8_t> state, ControlSite& site)>;

class ControlHost {
 public:
  // Registering a class id again replaces its factory.
  static void Register(const ClassId& clsid, ControlFactory factory);
  static void Unregister(const ClassId& clsid);

  // Lets windows host controls at all (AfxEnableControlContainer).
  static void Enable();
  static bool IsEnabled();

  // The control of class clsid for control id of a template whose dialog-initialisation
  // resource is initData; empty when hosting is off, the class is unknown, the resource is
  // malformed or the control refuses.
  static HostedControl Create(const ClassId& clsid, int id, std::span<const std::uint8_t> initData, QWidget& parent,
                              ControlSite& site);
};

void AfxEnableControlContainer();
