#pragma once
// The site of one hosted control: raises its events on the window that hosts it.
#include "framework/control_host.h"
#include "framework/wnd.h"

class HostedControlSite final : public ControlSite {
 public:
  HostedControlSite(CWnd& window, int controlId) : window_(window), controlId_(controlId) {}

  void FireEvent(int dispatchId, std::span<const std::int32_t> params) override {
    window_.DispatchControlEvent(controlId_, dispatchId, params);
  }

 private:
  CWnd& window_;
  int controlId_;
};
