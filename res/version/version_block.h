#pragma once
// The executable's version block, as the build read it from version_block.txt.
#include <string_view>

// Every "key=value" line, each ended by a zero byte.
std::string_view VersionBlockText();
// The value of a key ("ProductVersion", "FILEVERSION" ...), empty when absent.
std::string_view VersionBlockValue(std::string_view key);
