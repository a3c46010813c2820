#include "components/image_file/image_file.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "components/image_file/bmp_codec.h"
#include "components/runtime/call.h"
#include "components/runtime/component_string.h"

namespace {

int Number(bmp::BmpError error) { return static_cast<int>(error); }

}  // namespace

HRESULT ImageFile::Failure(HRESULT status, int number, const std::string& description) {
  errorNumber_ = number;
  return Fail(status, IImageFileOperations::kId, description);
}

HRESULT ImageFile::PutFileName(BSTR path) {
  // The name is bytes; UTF-16 that stands for no bytes, or a zero that would cut it short,
  // would name another file. A refused name leaves none, so no earlier file is used by mistake.
  std::optional<std::string> bytes = Utf16ToUtf8Exactly(ComponentStringView(path));
  path_.clear();
  if (!bytes || bytes->find('\0') != std::string::npos) {
    return Failure(StatusFromSystemError(ERROR_NO_UNICODE_TRANSLATION), Number(bmp::BmpError::BadFileName),
                   bytes ? "PutFileName: a file name cannot hold a zero"
                         : "PutFileName: the file name holds a lone surrogate that stands for no byte");
  }
  path_ = std::move(*bytes);
  return S_OK;
}

HRESULT ImageFile::GetErrorNumber(int* number) {
  return Deliver(number, errorNumber_, IImageFileOperations::kId, "GetErrorNumber");
}

HRESULT ImageFile::Load(IImageBuffer* image) {
  if (!image) return Failure(E_POINTER, Number(bmp::BmpError::InvalidPicture), "Load: no image to load into");
  if (path_.empty()) return Failure(E_FAIL, Number(bmp::BmpError::CannotOpen), "Load: no file name given");

  // An image that can prepare a picture aside takes it only when the whole file is read and
  // decoded; the reader may then read pixel rows straight into it. Otherwise the image is asked
  // for its memory once nothing can refuse the file. Either way a failure leaves it as it was.
  ComponentRef<IImageBufferFill> fill;
  QueryInterfaceInto(image, fill);
  HRESULT allocated = S_OK;
  bool prepared = false, noPixels = false;
  const bmp::BmpFailure read = bmp::ReadBmpFileInto(
      path_,
      [&](const bmp::BmpFormat& format) -> std::uint8_t* {
        unsigned char* pixels = nullptr;
        if (fill) {
          allocated = fill->PrepareFill(format.width, format.height, format.bitsPerPixel, format.kind, &pixels);
          prepared = Succeeded(allocated) && pixels;
          return prepared ? pixels : nullptr;
        }
        allocated = image->Allocate(format.width, format.height, format.bitsPerPixel, format.kind);
        if (Failed(allocated)) return nullptr;
        noPixels = Failed(image->GetPixels(&pixels, 0)) || !pixels;
        return pixels;
      },
      fill ? bmp::BmpMemory::kSetAside : bmp::BmpMemory::kTheTarget);
  if (prepared && Failed(fill->EndFill(!read.Failed())))
    return Failure(E_FAIL, Number(bmp::BmpError::InvalidPicture), "Load: the image did not take the picture");
  if (Failed(allocated))
    return Failure(allocated, Number(bmp::BmpError::PictureTooLarge), path_ + ": the image cannot hold the picture");
  if (noPixels) return Failure(E_FAIL, Number(bmp::BmpError::InvalidPicture), "Load: the image gives no pixel memory");
  if (read.Failed()) return Failure(E_FAIL, read.Number(), read.message);
  return S_OK;
}

HRESULT ImageFile::Save(IImageBuffer* image) {
  const int invalid = Number(bmp::BmpError::InvalidPicture);
  if (!image) return Failure(E_POINTER, invalid, "Save: no image to save");
  if (path_.empty()) return Failure(E_FAIL, Number(bmp::BmpError::CannotCreate), "Save: no file name given");

  int width = 0, height = 0, kind = 0;
  unsigned char* pixels = nullptr;
  if (Failed(image->GetWidth(&width)) || Failed(image->GetHeight(&height)) || Failed(image->GetKind(&kind)) ||
      Failed(image->GetPixels(&pixels, 0)) || !pixels)
    return Failure(E_FAIL, invalid, "Save: the image does not describe itself");
  if (kind != kKindGrey) return Failure(E_FAIL, invalid, "Save: only grey images are written; this one is colour");

  const bmp::BmpFailure written = bmp::WriteGreyBmpFile(
      path_, width, height, std::span<const std::uint8_t>(pixels, static_cast<std::size_t>(width) * height));
  if (written.Failed()) return Failure(E_FAIL, written.Number(), written.message);
  return S_OK;
}
