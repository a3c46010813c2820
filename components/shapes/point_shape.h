#pragma once
// The point figure: a position in image pixels, kept exactly as put.
#include "components/imaging_interfaces.h"
#include "components/runtime/component_object.h"

class PointShape final : public ComponentObject<IPointShape> {
 public:
  HRESULT GetX(double* x) override { return Deliver(x, x_, IPointShape::kId, "GetX"); }
  HRESULT PutX(double x) override {
    x_ = x;
    return S_OK;
  }
  HRESULT GetY(double* y) override { return Deliver(y, y_, IPointShape::kId, "GetY"); }
  HRESULT PutY(double y) override {
    y_ = y;
    return S_OK;
  }

 private:
  double x_ = 0.0;
  double y_ = 0.0;
};
