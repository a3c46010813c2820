/*
 * Holds three independent doubles, all zero until put; a getter hands its value to Deliver
 * together with the interface id and its own name.
 */
#pragma once
// The circle figure: centre and radius in image pixels, kept exactly as put.
#include "components/imaging_interfaces.h"
#include "components/runtime/component_object.h"

class CircleShape final : public ComponentObject<ICircleShape> {
 public:
  HRESULT GetCenterX(double* x) override { return Deliver(x, centerX_, ICircleShape::kId, "GetCenterX"); }
  HRESULT PutCenterX(double x) override {
    centerX_ = x;
    return S_OK;
  }
  HRESULT GetCenterY(double* y) override { return Deliver(y, centerY_, ICircleShape::kId, "GetCenterY"); }
  HRESULT PutCenterY(double y) override {
    centerY_ = y;
    return S_OK;
  }
  HRESULT GetRadius(double* radius) override { return Deliver(radius, radius_, ICircleShape::kId, "GetRadius"); }
  // Stored without a range check: a negative radius or NaN also gives S_OK and is read back
  // unchanged.
  HRESULT PutRadius(double radius) override {
    radius_ = radius;
    return S_OK;
  }

 private:
  double centerX_ = 0.0;
  double centerY_ = 0.0;
  double radius_ = 0.0;
};
