#pragma once
// Replacing a file with new content so that it stays the file it was (same place, owner, group,
// mode, ACL and extended attributes) and so that a failure leaves the old one as it was. Every
// file the program writes (pictures, recipes, exports) is saved so.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace posix {

// The numbers a save reports, the same for every kind of file; they are the image file
// component's save error numbers (README, Error numbers).
enum class ReplaceError : int {
  kNone = 0,
  kCannotCreate = 19,    // no new file can be made there, or the path cannot be looked up
  kWriteError = 20,      // writing or flushing failed (e.g. disk full)
  kCannotReplace = 21,   // the new file cannot take the name, or the target moved or appeared meanwhile
  kNotRegularFile = 22,  // a folder, FIFO, device or socket, or links that loop
  kReadOnlyTarget = 23,  // the kernel refuses the saver, or the file has no write bit at all
  kBusy = 27,            // another program holds a lease on the file
};

struct ReplaceFailure {
  ReplaceError error = ReplaceError::kNone;
  std::string message;  // English, names the fault; empty on success

  int Number() const { return static_cast<int>(error); }
  bool Failed() const { return error != ReplaceError::kNone; }
};

// Saves bytes under path, as careful editors do, and lets the kernel decide what may be written:
// - the path is looked at once with O_PATH, as any program opening it resolves it: the kernel
//   follows its symbolic links with its protections (fs.protected_symlinks), and no driver's open
//   runs; every later step acts on the file found and on the folder that holds it (found from the
//   file), never on the path again, and the path must still name that file once the folder is
//   found; a file moved or replaced meanwhile is left as it is;
// - the file is opened for writing by its name in that folder, never through a link, with
//   O_CREAT, so that the kernel applies fs.protected_regular as to any program's `echo > path`,
//   and without blocking, so that a lease another program holds is reported, not waited for;
// - a path that names no file yet (or a dangling link, followed hop by hop with the kernel's
//   protections) gets a new file in its folder, mode 0666 less the umask and the folder's default
//   ACL: written complete as an unnamed file and only then linked under the name, which it never
//   replaces;
// - refused: anything but a regular file, and a file the saver may not write or that has no
//   write bit at all (also for root);
// - the content goes to a temporary file .NAME.tarnwell-save-XXXXXX beside the file, which gets
//   its extended attributes (not a file capability, which the kernel drops on any write), access
//   ACL or none, owner, group and mode before anything is written, and is renamed over it once
//   complete and flushed;
// - where a new file cannot be all that (another user's file, several hard links, a folder the
//   saver may not write or that is append-only), the content is written into the file itself:
//   the old bytes are kept in memory until the new ones are written and flushed, and put back when
//   writing fails; until the new bytes are all in, the file starts with a zero byte, so that a
//   save killed there leaves a file every reader of ours refuses rather than a mixture.
// A failure leaves the target as it was and no temporary file, or says which one it could not
// remove; the name of one that a killed save leaves tells which file it belonged to.
ReplaceFailure ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

// What every temporary file's name holds between the target's name and the random part.
inline constexpr char kTemporaryNameMark[] = ".tarnwell-save-";

// The points between a save's steps, where another program may act: a watch set on the saving
// thread is called at each, so that tests can move, plant or replace files there.
enum class ReplaceStep {
  kLookedAtPath,      // the path was looked at (found a regular file, or nothing)
  kFoundFolder,       // the folder and the name in it are known
  kOpenedForWriting,  // the existing file is open for writing
};

class ReplaceStepWatch {
 public:
  explicit ReplaceStepWatch(std::function<void(ReplaceStep)> watch);
  ~ReplaceStepWatch();
  ReplaceStepWatch(const ReplaceStepWatch&) = delete;
  ReplaceStepWatch& operator=(const ReplaceStepWatch&) = delete;

 private:
  std::function<void(ReplaceStep)> watch_;
  ReplaceStepWatch* outer_;
};

}  // namespace posix
