/*
 * Compares an image buffer with the inspection's fixed format, or writes that format into it, one
 * property call at a time.
 */
#include "inspection/inspection_format.h"

#include "components/runtime/call.h"

bool HasInspectionFormat(const ComponentRef<IImageBuffer>& image) {
  // One variable serves the four queries, so each test has to come before the next call overwrites
  // it.
  int value = 0;
  Call(image, &IImageBuffer::GetKind, &value);
  if (value != kKindGrey) return false;
  Call(image, &IImageBuffer::GetDepth, &value);
  if (value != kInspectionDepth) return false;
  Call(image, &IImageBuffer::GetWidth, &value);
  if (value != kInspectionWidth) return false;
  Call(image, &IImageBuffer::GetHeight, &value);
  return value == kInspectionHeight;
}

void ResetToInspectionFormat(const ComponentRef<IImageBuffer>& image) {
  Call(image, &IImageBuffer::PutDepth, kInspectionDepth);
  Call(image, &IImageBuffer::PutKind, kKindGrey);
  Call(image, &IImageBuffer::PutWidth, kInspectionWidth);
  Call(image, &IImageBuffer::PutHeight, kInspectionHeight);
}
