#pragma once
// The files the station page is made of, built into the program: nothing it shows comes from
// elsewhere, and no request names a file.
#include <span>
#include <string_view>

struct PageAsset {
  std::string_view path;
  std::string_view contentType;
  std::string_view content;
};

// The station page's files, and the plant dashboard's.
std::span<const PageAsset> PageAssets();
std::span<const PageAsset> DashboardAssets();

// A file of web/assets by its name, as the build embedded it; empty for another name.
std::string_view EmbeddedPageFile(std::string_view name);
