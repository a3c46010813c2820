#pragma once
// A small text file read whole, for a configuration file named from outside: only a regular file
// (a FIFO, a device or a folder is refused before it is opened for reading, so that opening it
// has no effect and cannot wait), at most maxBytes.
#include <cstddef>
#include <string>

// False with the reason in error (not naming the path; the caller does).
bool ReadBoundedTextFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& error);
