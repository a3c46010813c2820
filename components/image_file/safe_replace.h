#pragma once
// Replacing a file with new content so that a failure leaves the old one as it was.
#include <cstdint>
#include <span>
#include <string>

#include "components/image_file/bmp_codec.h"

namespace bmp {

// Writes to a temporary file beside the target and renames it over the target only when it is
// complete and flushed, so a failure leaves an existing target as it was and no temporary file.
BmpFailure ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace bmp
