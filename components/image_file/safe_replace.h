#pragma once
// Replacing a file with new content so that it stays the file it was (same place, owner, group,
// mode, ACL and extended attributes) and so that a failure leaves the old one as it was.
#include <cstdint>
#include <span>
#include <string>

#include "components/image_file/bmp_codec.h"

namespace bmp {

// Saves bytes under path, as careful editors do, and lets the kernel decide what may be written:
// - the path is opened once, as any program opens it: the kernel follows its symbolic links, with
//   its protections (fs.protected_symlinks); a path that names no file yet creates it there, with
//   mode 0666 less the umask and the folder's default ACL, as any program's new file gets;
// - every later step acts on the opened file and on the folder that holds it (found from the file
//   and taken only while its entry is still that file), never on the path again; a file moved or
//   replaced meanwhile is left as it is;
// - refused: anything but a regular file, and a file the saver may not write or that has no write
//   bit at all (also for root);
// - the content goes to a temporary file .NAME.tarnwell-save-XXXXXX beside the file, which gets
//   its extended attributes (not a file capability, which the kernel drops on any write), access
//   ACL or none, owner, group and mode before anything is written, and is renamed over it once
//   complete and flushed;
// - where a new file cannot be all that (another user's file, several hard links, a folder the
//   saver may not write or that is append-only), the picture is written into the file itself: the
//   old bytes are kept in memory until the new ones are written and flushed, and put back when
//   writing fails.
// A failure leaves the target as it was and no temporary file, or says which one it could not
// remove; the name of one that a killed save leaves tells which file it belonged to.
BmpFailure ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

// What every temporary file's name holds between the target's name and the random part.
inline constexpr char kTemporaryNameMark[] = ".tarnwell-save-";

}  // namespace bmp
