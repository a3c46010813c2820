#pragma once
// Component strings: counted UTF-16 strings handed to a component for one call.
#include <cstddef>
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

// The one converter between the program's UTF-8 texts and UTF-16. Invalid UTF-8 raises
// ComponentError with the "no Unicode translation" status; invalid UTF-16 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Owns one component string built from UTF-8 text for the length of a call. Construction raises
// ComponentError on invalid UTF-8 or when memory runs out; an empty text gives length 0, never null.
class ComponentString {
 public:
  explicit ComponentString(std::string_view utf8);
  ComponentString(const ComponentString&) = delete;
  ComponentString& operator=(const ComponentString&) = delete;
  ~ComponentString() { FreeComponentString(text_); }

  BSTR get() const { return text_; }

 private:
  BSTR text_ = nullptr;
};
