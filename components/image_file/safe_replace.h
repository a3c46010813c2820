#pragma once
// Replacing a file with new content so that it stays the file it was (same place, owner, group
// and mode) and so that a failure leaves the old one as it was.
#include <cstdint>
#include <span>
#include <string>

#include "components/image_file/bmp_codec.h"

namespace bmp {

// Saves bytes under path, as careful editors do:
// - symbolic links are followed, relative ones from their own folder, also into other folders;
//   the file they end in is replaced, and a link that names no file yet creates the file it names;
// - an existing target must be a regular file with one name, which the saver may write: the
//   system's write-permission test must pass, and since root passes it for every file, the file
//   must also have a write bit for someone;
// - the content goes to a temporary file .NAME.tarnwell-save-XXXXXX in the target's own folder,
//   which is given the target's owner, group, mode and access ACL before anything is written
//   (nothing is saved where they cannot be kept), and is renamed over the target once complete
//   and flushed;
// - a new file gets mode 0666 less the umask, as any program's does.
// A failure leaves the target as it was and no temporary file; the name of one that a killed
// save leaves tells which file it belonged to.
BmpFailure ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

// What every temporary file's name holds between the target's name and the random part.
inline constexpr char kTemporaryNameMark[] = ".tarnwell-save-";

}  // namespace bmp
