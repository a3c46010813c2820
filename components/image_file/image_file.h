#pragma once
// The image file component: reads BMP files into an image and writes an image to a BMP file.
#include <string>

#include "components/imaging_interfaces.h"
#include "components/runtime/component_object.h"

class ImageFile final : public ComponentObject<IImageFile> {
 public:
  HRESULT PutFileName(BSTR path) override;
  // Writes a grey image as an 8-bit BMP; an existing file is replaced only by a complete one.
  HRESULT Save(IImageBuffer* image) override;
  // The image takes the picture's format and pixels; on failure it stays as it was.
  HRESULT Load(IImageBuffer* image) override;
  // The number of the last failure, 0 before any; the numbers are the BMP codec's.
  HRESULT GetErrorNumber(int* number) override;

 private:
  HRESULT Failure(HRESULT status, int number, const std::string& description);

  std::string path_;
  int errorNumber_ = 0;
};
