/*
 * Keeps NG pictures in one folder and holds their total size to a bound. The constructor counts
 * the pictures already there; after that each Keep writes a temporary file, gives it its final
 * name, records it and removes the oldest ones over the bound. kept_ and bytes_ describe the same
 * files and must change together; nothing here locks them. Failures are reported through warn_,
 * and Keep then returns an empty path.
 */
#include "results/ng_image_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The time of a name we give (STATION_YYYYMMDDTHHMMSSmmmZ_SEQ.bmp), or "" for any other name:
// only files of that shape are ours to remove.
std::string TimeOfKeptName(std::string_view name) {
  constexpr std::string_view kSuffix = ".bmp";
  // Eight digits of date, T, nine digits of time down to the millisecond, and Z.
  constexpr std::size_t kTimeLength = 19;
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return "";
  name.remove_suffix(kSuffix.size());
  const std::size_t seqAt = name.rfind('_');
  // Searching from the end lets a station name contain underscores. The + 2 leaves room for at
  // least one station character and the underscore before the time: in L1_20261225T113859123Z_42
  // the last underscore is at 22 and the time starts at 3.
  if (seqAt == std::string_view::npos || !AllDigits(name.substr(seqAt + 1)) || seqAt < kTimeLength + 2) return "";
  const std::string_view time = name.substr(seqAt - kTimeLength, kTimeLength);
  if (name[seqAt - kTimeLength - 1] != '_' || !AllDigits(time.substr(0, 8)) || time[8] != 'T' ||
      !AllDigits(time.substr(9, 9)) || time[18] != 'Z')
    return "";
  return std::string(time);
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // One write may take only part of the bytes or be interrupted by a signal; the loop goes on
    // from what was done.
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// A used-up quota counts as a full disk.
bool DiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

NgImageFolder::NgImageFolder(std::string folder, std::uint64_t maxBytes, std::function<void(const std::string&)> warn)
    : folder_(std::move(folder)), maxBytes_(maxBytes), warn_(std::move(warn)) {
  // A folder that already exists is the normal case. Only the last level of the path is made.
  if (::mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST)
    warn_("NG pictures: cannot make the folder " + folder_ + ": " + std::strerror(errno));
  // The stock comes first, since removal works from it; a bound lowered since the last run takes
  // effect here.
  TakeStock();
  RemoveOldest();
}

std::string NgImageFolder::FileName(const std::string& station, std::int64_t utcMilliseconds, std::int64_t seq) {
  const std::time_t seconds = static_cast<std::time_t>(utcMilliseconds / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  // Fixed widths with leading zeros make the order of the time text the order in time.
  // 1798198739123 with station L1 and number 42 gives L1_20261225T113859123Z_42.bmp, the shape
  // TimeOfKeptName must recognise.
  std::snprintf(text, sizeof text, "_%04d%02d%02dT%02d%02d%02d%03dZ_%lld.bmp", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(utcMilliseconds % 1000),
                static_cast<long long>(seq));
  return station + text;
}

void NgImageFolder::TakeStock() {
  DIR* directory = ::opendir(folder_.c_str());
  if (!directory) return;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    const std::string time = TimeOfKeptName(name);
    struct stat status {};
    // Other names, links and directories are neither counted nor ever removed. Temporary files end
    // in .part and so stay out as well.
    if (time.empty() || ::fstatat(::dirfd(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode))
      continue;
    kept_.insert({time, name, static_cast<std::uint64_t>(status.st_size)});
    bytes_ += static_cast<std::uint64_t>(status.st_size);
  }
  ::closedir(directory);
}

void NgImageFolder::RemoveOldest() {
  // The newest picture stays even when it alone is over the bound.
  while (bytes_ > maxBytes_ && kept_.size() > 1) {
    // A copy, because erasing the entry would leave a reference to it dangling.
    const Kept oldest = *kept_.begin();
    kept_.erase(kept_.begin());
    bytes_ -= oldest.bytes;
    const std::string path = folder_ + "/" + oldest.name;
    // The entry is already gone from the books, so a file that cannot be removed does not hold up
    // the loop; the next start counts it again. One that someone else deleted is no error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      warn_("NG pictures: cannot remove " + path + ": " + std::strerror(errno));
  }
}

// On failure *error holds the errno value, or 0 when the picture's own writer failed; Keep tells
// the two apart.
bool NgImageFolder::Write(const std::string& temporary, const NgPicture& picture, int* error) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    // Left by a run that stopped half way: the name is ours and its picture never got its name.
    ::unlink(temporary.c_str());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    *error = errno;
    return false;
  }
  bool written = true;
  // The bytes are forced to disk before Keep renames the file, so that a power cut does not leave
  // a final name on an incomplete picture.
  if (!picture.bmpBytes.empty()) written = WriteAll(fd, picture.bmpBytes) && ::fsync(fd) == 0;
  *error = written ? 0 : errno;
  // Closing can report a write error that was delayed until then; an earlier error is kept in
  // preference to it.
  if (::close(fd) != 0 && written) {
    *error = errno;
    written = false;
  }
  if (written && picture.writeFile && !picture.writeFile(temporary)) {
    // The writer reports its own reason; a full disk is the usual one.
    *error = 0;
    written = false;
  }
  if (!written) ::unlink(temporary.c_str());
  return written;
}

std::string NgImageFolder::Keep(const std::string& station, std::int64_t utcMilliseconds, std::int64_t seq,
                                const NgPicture& picture) {
  const std::string name = FileName(station, utcMilliseconds, seq);
  const std::string path = folder_ + "/" + name;
  // In the same folder, so the rename stays within one file system and happens in one step.
  const std::string temporary = folder_ + "/." + name + ".part";
  int error = 0;
  if (!Write(temporary, picture, &error)) {
    if (DiskFull(error) || error == 0) {
      // One warning for each spell of failures; the next picture kept sets the flag back.
      if (!warnedFull_)
        warn_("NG pictures: cannot write into " + folder_ + (error ? std::string(": ") + std::strerror(error) : "") +
              "; inspections go on without their pictures until one can be written again");
      warnedFull_ = true;
    } else {
      warn_("NG pictures: cannot write " + path + ": " + std::strerror(error));
    }
    return "";
  }
  // The size is taken under the temporary name and counted only once the final name is in place.
  struct stat status {};
  ::stat(temporary.c_str(), &status);
  // A new name only: never over a file that is there.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved at once, since the calls that follow may overwrite errno.
    const int renameError = errno;
    bool linked = false;
    // Some file systems or kernels do not support a rename that refuses to replace. A hard link
    // also fails when the name exists, and removing the temporary name afterwards leaves just the
    // final one.
    if (renameError == EINVAL || renameError == ENOSYS) linked = ::link(temporary.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (!linked) {
      warn_("NG pictures: cannot name " + path + ": " +
            std::strerror(renameError == EINVAL || renameError == ENOSYS ? linkError : renameError));
      return "";
    }
  }
  warnedFull_ = false;
  kept_.insert({TimeOfKeptName(name), name, static_cast<std::uint64_t>(status.st_size)});
  bytes_ += static_cast<std::uint64_t>(status.st_size);
  RemoveOldest();
  return path;
}
