#include "results/ng_image_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "inspection/utc_time.h"
#include "posix/system_error_text.h"

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

struct KeptName {
  std::string station;
  std::string time;
};

// The station and time of a name we give (STATION_YYYYMMDDTHHMMSSmmmZ_SEQ.bmp), or nothing for
// any other name: only files of that shape are ours to count and remove.
std::optional<KeptName> ParseKeptName(std::string_view name) {
  constexpr std::string_view kSuffix = ".bmp";
  constexpr std::size_t kTimeLength = 19;
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  const std::size_t seqAt = name.rfind('_');
  if (seqAt == std::string_view::npos || !AllDigits(name.substr(seqAt + 1)) || seqAt < kTimeLength + 2)
    return std::nullopt;
  const std::string_view time = name.substr(seqAt - kTimeLength, kTimeLength);
  if (name[seqAt - kTimeLength - 1] != '_' || !AllDigits(time.substr(0, 8)) || time[8] != 'T' ||
      !AllDigits(time.substr(9, 9)) || time[18] != 'Z')
    return std::nullopt;
  return KeptName{std::string(name.substr(0, seqAt - kTimeLength - 1)), std::string(time)};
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

// The folder as an absolute path, so that a row names its picture from any working folder.
std::string AbsoluteFolder(const std::string& folder) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  return error ? folder : absolute.lexically_normal().string();
}

}  // namespace

NgImageFolder::NgImageFolder(std::string folder, std::uint64_t maxBytes, std::function<void(const std::string&)> warn,
                             std::string station)
    : folder_(AbsoluteFolder(folder)), maxBytes_(maxBytes), warn_(std::move(warn)), station_(std::move(station)) {
  if (::mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST)
    warn_("NG pictures: cannot make the folder " + folder_ + ": " + SystemErrorText(errno));
  TakeStock();
  RemoveOldest();
}

std::string NgImageFolder::FileName(const std::string& station, std::int64_t utcMilliseconds, std::int64_t seq) {
  // 2026-12-22T08:15:30.125Z without its separators: one UTC text for the rows and the names.
  std::string time = UtcIsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(utcMilliseconds)));
  time.erase(std::remove_if(time.begin(), time.end(), [](char c) { return c == '-' || c == ':' || c == '.'; }),
             time.end());
  return station + "_" + time + "_" + std::to_string(seq) + ".bmp";
}

void NgImageFolder::TakeStock() {
  kept_.clear();
  bytes_ = 0;
  DIR* directory = ::opendir(folder_.c_str());
  if (!directory) return;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    const std::optional<KeptName> kept = ParseKeptName(name);
    struct stat status {};
    if (!kept || ::fstatat(::dirfd(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode))
      continue;
    const bool own = station_.empty() || kept->station == station_;
    kept_.insert({kept->time, name, static_cast<std::uint64_t>(status.st_size), own});
    bytes_ += static_cast<std::uint64_t>(status.st_size);
  }
  ::closedir(directory);
}

void NgImageFolder::RemoveOldest() {
  // Only our own pictures go, oldest first; our newest stays even when it alone is over the bound.
  std::size_t own =
      static_cast<std::size_t>(std::count_if(kept_.begin(), kept_.end(), [](const Kept& k) { return k.own; }));
  for (auto it = kept_.begin(); bytes_ > maxBytes_ && own > 1 && it != kept_.end();) {
    if (!it->own) {
      ++it;
      continue;
    }
    const Kept oldest = *it;
    it = kept_.erase(it);
    --own;
    bytes_ -= oldest.bytes;
    const std::string path = folder_ + "/" + oldest.name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      warn_("NG pictures: cannot remove " + path + ": " + SystemErrorText(errno));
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
  const std::string temporary = folder_ + "/." + name + ".part";
  int error = 0;
  if (!Write(temporary, picture, &error)) {
    if (DiskFull(error) || error == 0) {
      if (!warnedFull_)
        warn_("NG pictures: cannot write into " + folder_ + (error ? ": " + SystemErrorText(error) : "") +
              "; inspections go on without their pictures until one can be written again");
      warnedFull_ = true;
    } else {
      warn_("NG pictures: cannot write " + path + ": " + SystemErrorText(error));
    }
    return "";
  }
  // Its size counts against the bound: a picture whose size cannot be known is not kept.
  struct stat status {};
  if (::stat(temporary.c_str(), &status) != 0) {
    warn_("NG pictures: cannot look at " + temporary + ": " + SystemErrorText(errno));
    ::unlink(temporary.c_str());
    return "";
  }
  // A new name only: never over a file that is there.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    const int renameError = errno;
    bool linked = false;
    if (renameError == EINVAL || renameError == ENOSYS) linked = ::link(temporary.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (!linked) {
      warn_("NG pictures: cannot name " + path + ": " +
            SystemErrorText(renameError == EINVAL || renameError == ENOSYS ? linkError : renameError));
      return "";
    }
  }
  warnedFull_ = false;
  const std::optional<KeptName> kept = ParseKeptName(name);
  kept_.insert({kept ? kept->time : "", name, static_cast<std::uint64_t>(status.st_size),
                station_.empty() || station == station_});
  bytes_ += static_cast<std::uint64_t>(status.st_size);
  // The folder is counted again at each picture: other stations may have added theirs (a
  // readdir and a stat a file, small beside writing the picture).
  TakeStock();
  RemoveOldest();
  return path;
}
