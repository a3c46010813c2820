#pragma once
// The command line's options for the results database: --results, --station, --ng-images and
// --ng-images-max-mb, as the window and the station hand them to the recorder.
#include <cstdint>
#include <string>

struct ResultsLinkOptions {
  std::string target;  // empty: no results database
  std::string station;
  std::string ngImagesFolder;
  std::uint64_t ngImagesMaxMb = 1024;
  // --ng-images-keep-days: how long the PostgreSQL server keeps the station's NG pictures.
  int ngImagesKeepDays = 30;
  // --sequence-from-server: before the first row, the station's counter continues from the highest
  // number the PostgreSQL server holds for it.
  bool sequenceFromServer = false;
};
