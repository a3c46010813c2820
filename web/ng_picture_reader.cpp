/*
 * Turns the NG rows of a snapshot into PNG files, fetching as little as it can. One statement
 * lists the sizes of the recent pictures; the rows are then walked in their given order, and only
 * a picture not held from the last call is fetched, decoded and encoded again. The map kept_
 * carries the finished PNGs from one Read to the next, unlocked, so calls must not overlap.
 */
#include "web/ng_picture_reader.h"

#include <set>
#include <span>

#include "components/image_file/bmp_codec.h"
#include "results/pg_result.h"
#include "web/grey_png.h"
#include "web/statement_problem.h"

namespace {

// A minute more than the gallery's hour, so that a row at its edge finds its picture.
const char* const kPicturesOfTheHour =
    "SELECT station, seq, octet_length(picture) FROM ng_pictures "
    "WHERE time >= now() - interval '1 hour' - interval '1 minute'";
// Both parameters travel as text, so the cast gives seq its bigint type.
const char* const kPicture = "SELECT picture FROM ng_pictures WHERE station = $1 AND seq = $2::bigint";

// The PNG of a stored BMP file; empty when it is not an 8-bit grey picture the codec decodes.
std::vector<std::uint8_t> PngOf(const char* bytes, int length) {
  bmp::BmpReadResult decoded =
      bmp::DecodeBmp(std::span(reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length)),
                     NgPictureReader::kMaxPictureBytes);
  // Other kinds of BMP are refused even when they decode, since the pixels are passed on as one
  // grey byte each.
  if (!decoded.Ok() || decoded.picture->kind != bmp::kGrey) return {};
  GreyPicture picture;
  picture.width = decoded.picture->width;
  picture.height = decoded.picture->height;
  picture.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(decoded.picture->pixels));
  return GreyPng(picture);
}

}  // namespace

void NgPictureReader::Read(PGconn* connection, const PlantTable& ng, NgPictures& pictures) {
  std::size_t stationColumn = ng.columns.size(), seqColumn = ng.columns.size();
  for (std::size_t i = 0; i < ng.columns.size(); ++i) {
    if (ng.columns[i] == "station") stationColumn = i;
    if (ng.columns[i] == "seq") seqColumn = i;
  }
  // A table whose query failed has no columns, so it ends here: no statement is run, and kept_
  // stays for the next call.
  if (stationColumn == ng.columns.size() || seqColumn == ng.columns.size()) return;
  ResultPointer stored(PQexecParams(connection, kPicturesOfTheHour, 0, nullptr, nullptr, nullptr, nullptr, 0),
                       &PQclear);
  if (PQresultStatus(stored.get()) != PGRES_TUPLES_OK) {
    pictures.problem = StatementProblem(connection, stored.get());
    return;
  }
  std::map<std::string, long long> sizes;
  for (int row = 0; row < PQntuples(stored.get()); ++row)
    sizes[Key(PQgetvalue(stored.get(), row, 0), PQgetvalue(stored.get(), row, 1))] =
        std::atoll(PQgetvalue(stored.get(), row, 2));
  std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> kept;
  // The limit counts pictures found, not rows passed: if the first 10 rows have none stored, the
  // walk can go on to the 70th row.
  for (std::size_t i = 0; i < ng.rows.size() && kept.size() + pictures.unreadable.size() < kMaxPictures; ++i) {
    const std::optional<std::string>& station = ng.rows[i][stationColumn];
    const std::optional<std::string>& seq = ng.rows[i][seqColumn];
    if (!station || !seq) continue;
    const std::string key = Key(*station, *seq);
    const auto size = sizes.find(key);
    if (size == sizes.end()) continue;  // not on the server: the page says so
    // Only the pointer is copied; the bytes are shared with the earlier snapshot.
    if (const auto old = kept_.find(key); old != kept_.end()) {
      kept.insert(*old);
      continue;
    }
    // Judged by the size listed before, so a file above 262,144 bytes is never fetched.
    if (size->second > kMaxFileBytes) {
      pictures.unreadable.push_back(key);
      continue;
    }
    const char* values[] = {station->c_str(), seq->c_str()};
    // The last argument asks for a binary result: the bytea arrives as raw bytes, not as hex text.
    ResultPointer file(PQexecParams(connection, kPicture, 2, nullptr, values, nullptr, nullptr, 1), &PQclear);
    if (PQresultStatus(file.get()) != PGRES_TUPLES_OK) {
      pictures.problem = StatementProblem(connection, file.get());
      break;
    }
    if (PQntuples(file.get()) != 1) continue;  // gone meanwhile (the station's bound)
    std::vector<std::uint8_t> png = PngOf(PQgetvalue(file.get(), 0, 0), PQgetlength(file.get(), 0, 0));
    if (png.empty())
      pictures.unreadable.push_back(key);
    else
      kept.emplace(key, std::make_shared<const std::vector<std::uint8_t>>(std::move(png)));
  }
  // Replacing the whole map drops pictures whose rows are gone; a snapshot still in use keeps its
  // own share of them. The copy must come before the move below.
  kept_ = kept;
  pictures.png = std::move(kept);
}
