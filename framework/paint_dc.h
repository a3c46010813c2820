#pragma once
// Device contexts: painting a window from its WM_PAINT handler.
#include <memory>

#include "framework/window_types.h"

class QPainter;
class CWnd;

class CDC {
 public:
  explicit CDC(QPainter& painter) : painter_(&painter) {}
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  virtual ~CDC() = default;

  HDC GetSafeHdc() { return this; }
  // Draws the icon's large image with its top-left corner at (x, y).
  BOOL DrawIcon(int x, int y, HICON icon);
  // Fills the rectangle with the colour of a window's background.
  void FillBackground(const CRect& rect);

 protected:
  CDC() = default;
  QPainter* painter_ = nullptr;
};

// Paints a window; valid only inside its WM_PAINT handler.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;

 private:
  std::unique_ptr<QPainter> ownPainter_;
  HWND widget_ = nullptr;
};
