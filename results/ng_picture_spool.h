#pragma once
// The spool's list of NG pictures still to ship to the plant's server. The writer lists a picture
// in the commit of its row; the forwarder takes it off once the server has it, or notes in
// pictures_not_shipped why it never will (its file gone or unreadable, its row set aside), so
// that no picture is tried again for ever and none is shipped twice.
#include <cstdint>
#include <string>
#include <vector>

#include "results/station_database.h"

struct SpooledPicture {
  std::int64_t seq = 0;
  std::string time;          // the inspection's, as the databases write it
  std::string path;          // the file, as the row's image column names it (DatabaseText)
  bool rowSetAside = false;  // its row never goes to the server: neither does the picture
};

class NgPictureSpool {
 public:
  explicit NgPictureSpool(StationDatabase& spool) : spool_(spool) {}

  // Up to `limit` of the station's listed pictures whose rows are no longer waiting (shipped or
  // set aside), oldest first.
  bool Ready(const std::string& station, int limit, std::vector<SpooledPicture>* pictures, std::string* error);
  // The server has them.
  bool MarkShipped(const std::string& station, const std::vector<std::int64_t>& seqs, std::string* error);
  // It never goes, for `reason`.
  bool MarkNotShipped(const std::string& station, const SpooledPicture& picture, const std::string& reason,
                      std::string* error);
  // The station's pictures listed and not yet shipped, and those noted as never shipped.
  std::int64_t CountWaiting(const std::string& station, std::string* error);
  std::int64_t CountNotShipped(const std::string& station, std::string* error);

 private:
  StationDatabase& spool_;
};
