#pragma once

#include <QPixmapCache>

// Keeps Qt's pixmap cache closed while a window that is built afresh at every opening (a file
// dialog, a message box) is up. Qt caches each icon pixmap it scales under the serial number of
// the pixmap it came from, so such a window's entries can never be found again once it has
// closed, and Qt 6.4 keeps their text keys for the life of the program even after it has dropped
// the pixmaps. Closed, the cache takes nothing: the window scales its small icons whenever it is
// drawn, and the windows underneath draw their few cached pieces again once afterwards.
class PixmapCacheClosed {
 public:
  PixmapCacheClosed() : limitKiB_(QPixmapCache::cacheLimit()) { QPixmapCache::setCacheLimit(0); }
  ~PixmapCacheClosed() { QPixmapCache::setCacheLimit(limitKiB_); }
  PixmapCacheClosed(const PixmapCacheClosed&) = delete;
  PixmapCacheClosed& operator=(const PixmapCacheClosed&) = delete;

 private:
  const int limitKiB_;
};
