#pragma once
// The folder that keeps the pictures of NG inspections, bounded in size: each picture a new file
// named by station, time and sequence number. The bound is the folder's, however many stations
// share it; each station removes only its own pictures, oldest first, and never touches a file
// of another name. Used from the results writer's thread.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// The picture of an NG inspection, made on the caller's thread and written off it: either the
// bytes of a BMP file as the codec encoded them, or a function that writes the picture to the
// file it is given (for example with the image file component's save) and says whether it could.
struct NgPicture {
  std::vector<std::uint8_t> bmpBytes;
  std::function<bool(const std::string& path)> writeFile;
  bool empty() const { return bmpBytes.empty() && !writeFile; }
};

class NgImageFolder {
 public:
  // Makes the folder when missing and takes stock of the pictures already in it. `warn` receives
  // the messages: a full disk once, until a picture is written again. Only `station`'s pictures
  // are removed to keep the bound (with an empty station, any of ours).
  NgImageFolder(std::string folder, std::uint64_t maxBytes, std::function<void(const std::string&)> warn,
                std::string station = "");

  // Writes the picture under its name and returns the file's absolute path, or "" when it could
  // not be written (the message went to `warn`). The file appears complete or not at all, and an
  // existing file is never replaced.
  std::string Keep(const std::string& station, std::int64_t utcMilliseconds, std::int64_t seq,
                   const NgPicture& picture);

  // The file name a picture gets: STATION_YYYYMMDDTHHMMSSmmmZ_SEQ.bmp.
  static std::string FileName(const std::string& station, std::int64_t utcMilliseconds, std::int64_t seq);

  // The bytes of the folder's pictures (every station's) as last counted.
  std::uint64_t bytes() const { return bytes_; }
  const std::string& folder() const { return folder_; }

 private:
  struct Kept {
    std::string time;  // the name's time: the order in which pictures go
    std::string name;
    std::uint64_t bytes;
    bool own;
    bool operator<(const Kept& other) const { return std::tie(time, name) < std::tie(other.time, other.name); }
  };
  void TakeStock();
  void RemoveOldest();
  bool Write(const std::string& temporary, const NgPicture& picture, int* error);

  const std::string folder_;
  const std::uint64_t maxBytes_;
  const std::function<void(const std::string&)> warn_;
  const std::string station_;
  std::set<Kept> kept_;
  std::uint64_t bytes_ = 0;
  bool warnedFull_ = false;
};
