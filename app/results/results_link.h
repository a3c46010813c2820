#pragma once
// What the command line asks of the results database (--results, --station, --ng-images,
// --ng-images-max-mb); the station's results sink takes it as ResultsOptions.
#include <cstdint>
#include <string>

struct ResultsLinkOptions {
  std::string target;  // empty: no results database
  std::string station;
  std::string ngImagesFolder;
  std::uint64_t ngImagesMaxMb = 1024;
};
