#pragma once
// The image component: one picture's format and pixel memory.
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "components/imaging_interfaces.h"
#include "components/runtime/component_object.h"

// Leaves new elements uninitialised unless given a value, for memory that is written next.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class ImageBuffer final : public ComponentObject<IImageBuffer, IImageBufferFill> {
 public:
  // Limits that keep any picture within a few hundred megabytes.
  static constexpr int kMaxDimension = 32767;
  static constexpr std::int64_t kMaxPixelBytes = 256ll << 20;

  // A fresh image: 512 x 480, 8 bits, grey, all pixels 0.
  ImageBuffer();

  HRESULT GetWidth(int* width) override;
  HRESULT GetHeight(int* height) override;
  HRESULT GetDepth(int* bitsPerPixel) override;
  HRESULT GetBytesPerRow(int* bytes) override;
  HRESULT GetKind(int* kind) override;
  HRESULT Allocate(int width, int height, int bitsPerPixel, int kind) override;
  HRESULT PrepareFill(int width, int height, int bitsPerPixel, int kind, unsigned char** address) override;
  HRESULT EndFill(int commit) override;
  HRESULT PutWidth(int width) override;
  HRESULT PutHeight(int height) override;
  HRESULT PutDepth(int bitsPerPixel) override;
  HRESULT PutKind(int kind) override;
  HRESULT GetPixels(unsigned char** address, int plane) override;

 private:
  static int BytesPerPixel(int kind) { return kind == kKindColour ? 3 : 1; }
  HRESULT CheckFormat(const char* operation, int width, int height, int bitsPerPixel, int kind);
  HRESULT Fail(HRESULT status, const std::string& description) {
    return ComponentObject::Fail(status, IImageBuffer::kId, description);
  }
  HRESULT Resize(const char* operation, int width, int height);
  struct Format {
    int width, height, depth, kind;
  };
  HRESULT ConvertKind(const char* operation, int kind);
  HRESULT EnsurePixels(const char* operation);

  int width_ = 512;
  int height_ = 480;
  int depth_ = 8;
  int kind_ = kKindGrey;
  using Pixels = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
  Pixels pixels_;  // empty only in a fresh image, until first needed
  // A fill being prepared, and after one the memory of the picture it replaced, kept for the next.
  Pixels prepared_;
  Format preparedFormat_{};
  bool preparing_ = false;
};
