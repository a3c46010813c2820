#pragma once
// The interfaces of the imaging components and the display control, and their class ids.
// Operations are declared in their table order; callers go through Call() (runtime/call.h).
#include "components/runtime/unknown.h"

// The pixel kinds of an image.
inline constexpr int kKindGrey = 0;    // one byte per pixel
inline constexpr int kKindColour = 1;  // three bytes per pixel: blue, green, red

// One image: its format and its pixel memory, rows top first without gaps between them.
struct IImageBuffer : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0xBA59D3DF, 0xEAB2, 0x40F8, {0x95, 0x4E, 0x0E, 0x64, 0x8B, 0xDF, 0xF5, 0x3E}};

  virtual HRESULT GetWidth(int* width) = 0;
  virtual HRESULT GetHeight(int* height) = 0;
  virtual HRESULT GetDepth(int* bitsPerPixel) = 0;
  virtual HRESULT GetBytesPerRow(int* bytes) = 0;
  virtual HRESULT GetKind(int* kind) = 0;
  // A new picture of this format, all pixels 0; for producers of pictures (files, cameras).
  virtual HRESULT Allocate(int width, int height, int bitsPerPixel, int kind) = 0;
  // The four format puts keep the picture: crop or pad, convert between grey and colour.
  virtual HRESULT PutWidth(int width) = 0;
  virtual HRESULT PutHeight(int height) = 0;
  virtual HRESULT PutDepth(int bitsPerPixel) = 0;
  virtual HRESULT PutKind(int kind) = 0;
  // The address of the first pixel byte of the image's own memory; plane must be 0.
  virtual HRESULT GetPixels(unsigned char** address, int plane) = 0;

 protected:
  ~IImageBuffer() = default;
};

// Optional, beside IImageBuffer, for a producer that writes every pixel (the BMP reader): a new
// picture is prepared aside, its memory not cleared, and replaces the image's only when the
// producer ends the fill with commit set; until then the image is as it was.
struct IImageBufferFill : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0x7C1D4B2E, 0x9A63, 0x4F0B, {0x8E, 0x55, 0x3D, 0x2A, 0x61, 0xF0, 0xC9, 0xB7}};

  // The prepared picture's pixel memory, as GetPixels lays it out; a fill not yet ended is dropped.
  virtual HRESULT PrepareFill(int width, int height, int bitsPerPixel, int kind, unsigned char** address) = 0;
  // commit 1: the prepared picture becomes the image's; 0: it is dropped.
  virtual HRESULT EndFill(int commit) = 0;

 protected:
  ~IImageBufferFill() = default;
};

// Reads BMP files into an image and writes an image to a BMP file.
struct IImageFileOperations : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0x639247DE, 0x6F28, 0x4A04, {0x87, 0x17, 0x57, 0xEA, 0xF2, 0xB6, 0xE4, 0x2D}};

  virtual HRESULT PutFileName(BSTR path) = 0;
  virtual HRESULT Save(IImageBuffer* image) = 0;
  virtual HRESULT Load(IImageBuffer* image) = 0;
  virtual HRESULT GetErrorNumber(int* number) = 0;

 protected:
  ~IImageFileOperations() = default;
};
struct IImageFile : IImageFileOperations {
  using Base = IImageFileOperations;
  static constexpr InterfaceId kId{0x9D1F44D7, 0x3AE9, 0x4E2F, {0x8D, 0x28, 0x21, 0x27, 0x6E, 0xF8, 0x88, 0xB3}};

 protected:
  ~IImageFile() = default;
};

// The camera, configured by a settings file; captures frames into an image.
struct IVideoCaptureOperations : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0xDC143CF9, 0xA593, 0x4046, {0xBF, 0xEE, 0x0E, 0xF9, 0x1E, 0x74, 0x00, 0x0B}};

  virtual HRESULT PutSettingsFile(BSTR path) = 0;
  virtual HRESULT Open() = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetErrorNumber(int* number) = 0;
  virtual HRESULT Grab(IImageBuffer* image) = 0;
  virtual HRESULT PrepareImage(IImageBuffer* image) = 0;

 protected:
  ~IVideoCaptureOperations() = default;
};
struct IVideoCapture : IVideoCaptureOperations {
  using Base = IVideoCaptureOperations;
  static constexpr InterfaceId kId{0xCE394B39, 0xB39D, 0x4528, {0xA7, 0x2C, 0xE8, 0x5B, 0x85, 0x75, 0xCF, 0xC3}};

 protected:
  ~IVideoCapture() = default;
};

// Offered by the capture component beside IVideoCapture, for live viewing: another thread waits
// here for frames without taking them, and the window's thread grabs each as usual.
struct IVideoCaptureLive : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0xB48D8C83, 0x1672, 0x4BD4, {0xB4, 0x24, 0xFE, 0xDC, 0x6C, 0xF7, 0xDC, 0x17}};

  // ready: 1 as soon as Grab would answer at once (a frame no Grab took yet, or the source has
  // ended), 0 when timeoutMs passed first. Fails when no device is open, and when no frame has come
  // within the settings file's timeout. Safe on any thread; GetErrorNumber does not change.
  virtual HRESULT WaitForFrame(int timeoutMs, int* ready) = 0;

 protected:
  ~IVideoCaptureLive() = default;
};

// Offered by the capture component beside IVideoCapture: what it has to tell that is not the
// failure of a call, such as a lost camera that is back. The component never prints; whoever
// drives it takes the notices and shows them. It keeps the newest 32. Safe on any thread.
struct ICaptureNotices : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0x5A701608, 0xC183, 0x4F50, {0xAC, 0x79, 0x12, 0x95, 0x0D, 0x1E, 0x38, 0x82}};

  // The oldest notice not taken yet: taken 1, its text (the caller frees it) and its kind
  // (kCaptureNotice...); taken 0, text null and kind 0 when there is none.
  virtual HRESULT TakeNotice(BSTR* text, int* kind, int* taken) = 0;

 protected:
  ~ICaptureNotices() = default;
};
// A camera that was lost (a stall or a device error) has been reopened and gives frames again.
inline constexpr int kCaptureNoticeCameraBack = 1;

// Times an interval, in microseconds.
struct IStopwatch : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0xB0C8B4C3, 0x2AAC, 0x43A0, {0x90, 0x5B, 0xA3, 0xC9, 0xCA, 0x51, 0xC5, 0xD4}};

  virtual HRESULT Start() = 0;
  virtual HRESULT GetElapsed(double* microseconds) = 0;

 protected:
  ~IStopwatch() = default;
};

// A circle in image pixels; each get returns exactly the value last put.
struct ICircleShape : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0xE1783998, 0x1729, 0x4156, {0x8F, 0x30, 0xF4, 0xF2, 0x25, 0x7F, 0x7C, 0x04}};

  virtual HRESULT GetCenterX(double* x) = 0;
  virtual HRESULT PutCenterX(double x) = 0;
  virtual HRESULT GetCenterY(double* y) = 0;
  virtual HRESULT PutCenterY(double y) = 0;
  virtual HRESULT GetRadius(double* radius) = 0;
  virtual HRESULT PutRadius(double radius) = 0;

 protected:
  ~ICircleShape() = default;
};

// A point in image pixels.
struct IPointShape : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0x1332C099, 0x55BB, 0x4E19, {0x80, 0xD4, 0xC9, 0x00, 0xA9, 0x5E, 0xFB, 0xCC}};

  virtual HRESULT GetX(double* x) = 0;
  virtual HRESULT PutX(double x) = 0;
  virtual HRESULT GetY(double* y) = 0;
  virtual HRESULT PutY(double y) = 0;

 protected:
  ~IPointShape() = default;
};

// The display control: shows an image, draws figures on an overlay above it.
struct IImageDisplayOperations : IUnknown {
  using Base = IUnknown;
  static constexpr InterfaceId kId{0xAF4EDFED, 0xD9F2, 0x4D88, {0xB8, 0x42, 0xE6, 0x46, 0x04, 0x71, 0x53, 0xF8}};

  // Colour of the figures drawn afterwards, 0x00BBGGRR.
  virtual HRESULT SetOverlayColor(int color) = 0;
  virtual HRESULT SetViewMode(int mode, int option) = 0;
  virtual HRESULT SetImage(IImageBuffer* image) = 0;
  virtual HRESULT DrawShape(int kind, ICircleShape* figure, int* handle) = 0;
  // -1 removes every figure.
  virtual HRESULT ClearOverlay(int handle) = 0;

 protected:
  ~IImageDisplayOperations() = default;
};
struct IImageDisplay : IImageDisplayOperations {
  using Base = IImageDisplayOperations;
  static constexpr InterfaceId kId{0xEA8E6019, 0x3428, 0x4B81, {0xA4, 0x05, 0x3A, 0xAE, 0x8C, 0x79, 0x44, 0xA8}};

 protected:
  ~IImageDisplay() = default;
};

inline constexpr ClassId CLSID_ImageBuffer{
    0xA02E2AB7, 0x433E, 0x4D48, {0x90, 0x11, 0x5A, 0x38, 0x49, 0x6B, 0x1A, 0xFE}};
inline constexpr ClassId CLSID_ImageFile{0x649479F2, 0x10C1, 0x4883, {0xB3, 0x5E, 0x51, 0x84, 0x5E, 0xD4, 0x66, 0x9C}};
inline constexpr ClassId CLSID_VideoCapture{
    0x28F7BEEF, 0x2AD5, 0x4B58, {0xA9, 0x8E, 0x75, 0x25, 0x8E, 0x56, 0xD9, 0x8B}};
inline constexpr ClassId CLSID_Stopwatch{0xA8A3859C, 0xAC4E, 0x49DB, {0xBE, 0xAC, 0x5B, 0xA3, 0x9E, 0xE9, 0x2D, 0x64}};
inline constexpr ClassId CLSID_CircleShape{
    0x65F4363D, 0x0C8F, 0x4C46, {0x8F, 0xA8, 0xDB, 0xDC, 0x9E, 0x53, 0x9B, 0xD1}};
inline constexpr ClassId CLSID_PointShape{0xFD380CFE, 0x8091, 0x4E45, {0x92, 0xF1, 0xE4, 0x60, 0xF6, 0x0D, 0xC4, 0xBF}};
inline constexpr ClassId CLSID_ImageDisplay{
    0xFD29822E, 0xD49E, 0x4580, {0x85, 0x7A, 0x6C, 0x1A, 0x4E, 0xBA, 0x67, 0xD9}};
