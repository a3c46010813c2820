#pragma once

#include <string>
#include <vector>

#include "components/image_file/bmp_codec.h"

namespace bmptest {

// A well-formed file and the picture it holds, written out by hand.
struct Variant {
  std::string name;
  std::vector<std::uint8_t> file;
  bmp::BmpPicture expected;
};

std::vector<Variant> WellFormedVariants();

}  // namespace bmptest
