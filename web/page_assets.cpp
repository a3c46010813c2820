/*
 * Two fixed tables, one for each page, pair a URL path with a content type and an embedded file;
 * both claim the path /, so a server routes one table or the other.
 */
#include "web/page_assets.h"

#include <array>

std::span<const PageAsset> PageAssets() {
  // Built on the first call and kept until the program ends, so the returned span stays valid.
  static const std::array<PageAsset, 3> assets = {{
      {"/", "text/html; charset=utf-8", EmbeddedPageFile("station.html")},
      {"/station.js", "text/javascript; charset=utf-8", EmbeddedPageFile("station.js")},
      {"/station.css", "text/css; charset=utf-8", EmbeddedPageFile("station.css")},
  }};
  return assets;
}

std::span<const PageAsset> DashboardAssets() {
  static const std::array<PageAsset, 3> assets = {{
      {"/", "text/html; charset=utf-8", EmbeddedPageFile("dashboard.html")},
      {"/dashboard.js", "text/javascript; charset=utf-8", EmbeddedPageFile("dashboard.js")},
      {"/dashboard.css", "text/css; charset=utf-8", EmbeddedPageFile("dashboard.css")},
  }};
  return assets;
}
