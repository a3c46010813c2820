#pragma once
// The NG pictures the plant dashboard's gallery shows: read from the plant database's ng_pictures
// for the NG rows shown, each decoded by the project's BMP codec and served as PNG, so that only
// a picture that decodes as one reaches a browser. Pictures already read are kept for as long as
// their rows are shown, and none is larger than a picture of ours.
#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "web/plant_tables.h"

class NgPictureReader {
 public:
  // The newest NG rows whose pictures are shown; the gallery's others say they are not shown.
  static constexpr std::size_t kMaxPictures = 60;
  // The stored file read at most (a 512 x 480 8-bit BMP is 246,838 bytes), and the picture it
  // may decode to.
  static constexpr int kMaxFileBytes = 256 << 10;
  static constexpr std::uint64_t kMaxPictureBytes = 4 << 20;

  // The key the page names a picture by.
  static std::string Key(const std::string& station, const std::string& seq) { return station + "/" + seq; }

  // The pictures of `ng`'s rows (its station and seq columns), read on connection.
  void Read(PGconn* connection, const PlantTable& ng, NgPictures& pictures);

 private:
  std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> kept_;
};
