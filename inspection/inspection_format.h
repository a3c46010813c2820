#pragma once
// The image format the inspection accepts: 512 x 480, 8 bits per pixel, grey.
#include "components/imaging_interfaces.h"
#include "components/runtime/component_ref.h"

inline constexpr int kInspectionWidth = 512;
inline constexpr int kInspectionHeight = 480;
inline constexpr int kInspectionDepth = 8;

// Asks kind, depth, width and height in this order and stops at the first that differs.
bool HasInspectionFormat(const ComponentRef<IImageBuffer>& image);
// Puts depth, kind, width and height in this order; the picture is kept (grey, cropped or padded).
void ResetToInspectionFormat(const ComponentRef<IImageBuffer>& image);
