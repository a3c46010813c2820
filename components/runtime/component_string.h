#pragma once
// Component strings: counted UTF-16 strings handed to a component for one call.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "components/runtime/unknown.h"

// Allocates a counted copy; null when memory runs out. Freeing null does nothing.
BSTR AllocComponentString(std::u16string_view text);
void FreeComponentString(BSTR text);
// Length in UTF-16 units; 0 for null.
std::size_t ComponentStringLength(BSTR text);
std::u16string_view ComponentStringView(BSTR text);

// Component strings currently allocated, so tests can see that each one is freed.
std::size_t LiveComponentStringCount();
// Makes the next allocation fail, so tests can reach the out-of-memory path.
void FailNextComponentStringAllocationForTesting();

// The one converter between the program's 8-bit texts and UTF-16. Texts are UTF-8 where they
// are valid; file names are bytes, so every other byte b (0x80 to 0xFF) becomes the lone
// surrogate U+DC00 + b and turns back into b. Every byte string survives the round trip, and
// valid UTF-8 converts as it always does. Converting never fails.
std::u16string Utf8ToUtf16(std::string_view text);
// The way back. A lone surrogate outside U+DC80..U+DCFF stands for no byte and becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// The same, but nothing when the text holds such a surrogate: for file names, where a
// replacement character would name another file.
std::optional<std::string> Utf16ToUtf8Exactly(std::u16string_view text);
// How many bytes at the start of text are valid UTF-8, as the converter reads it: text.size()
// when all of it is.
std::size_t ValidUtf8Length(std::string_view text);
// The length of the valid UTF-8 sequence at the start of text; 0 when the bytes there are not
// one (stray or missing continuation bytes, overlong forms, surrogates, values past U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text);

// Owns one component string built from 8-bit text for the length of a call. Construction raises
// ComponentError only when memory runs out; an empty text gives length 0, never null.
class ComponentString {
 public:
  explicit ComponentString(std::string_view text);
  ComponentString(const ComponentString&) = delete;
  ComponentString& operator=(const ComponentString&) = delete;
  ~ComponentString() { FreeComponentString(text_); }

  BSTR get() const { return text_; }

 private:
  BSTR text_ = nullptr;
};
