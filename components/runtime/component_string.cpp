/*
 * Allocates the counted strings that components receive and converts between 8-bit text and
 * UTF-16. A string's handle points at its first unit, just behind the stored length, so measuring
 * and freeing step back from it to the start of the block. DecodeSequence judges the bytes on the
 * way in, ConvertUtf16 the units on the way back, and both use the same escape range for bytes
 * that are not UTF-8. ComponentString joins the two halves: it converts, then allocates. The live
 * count and the failure switch are atomics shared by all threads.
 */
#include "components/runtime/component_string.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "components/runtime/component_error.h"

namespace {

// Layout: a 32-bit length in bytes, the UTF-16 units, then a terminating zero unit.
struct Header {
  std::uint32_t byteLength;
};

std::atomic<std::size_t> liveStrings{0};
std::atomic<bool> failNextAllocation{false};

Header* HeaderOf(BSTR text) {
  // Valid only for a handle from AllocComponentString; a pointer to other UTF-16 text has no
  // header in front of it.
  return reinterpret_cast<Header*>(reinterpret_cast<unsigned char*>(text) - sizeof(Header));
}

}  // namespace

BSTR AllocComponentString(std::u16string_view text) {
  // The exchange clears the switch as it reads it, so exactly one allocation fails per request.
  if (failNextAllocation.exchange(false)) return nullptr;
  // Keeps header, text and terminator together within 32 bits, so neither the sum below nor
  // byteLength can wrap.
  if (text.size() > (UINT32_MAX - sizeof(Header)) / sizeof(char16_t) - 1) return nullptr;
  const std::size_t bytes = text.size() * sizeof(char16_t);
  void* block = std::malloc(sizeof(Header) + bytes + sizeof(char16_t));
  if (!block) return nullptr;
  auto* header = static_cast<Header*>(block);
  header->byteLength = static_cast<std::uint32_t>(bytes);
  auto* units = reinterpret_cast<char16_t*>(header + 1);
  if (bytes) std::memcpy(units, text.data(), bytes);
  units[text.size()] = u'\0';
  // Counted only after success, to match the single decrement when a non-null string is freed.
  ++liveStrings;
  return units;
}

void FreeComponentString(BSTR text) {
  if (!text) return;
  --liveStrings;
  std::free(HeaderOf(text));
}

// Taken from the header, not by looking for the terminator, so zero units inside the text count
// too.
std::size_t ComponentStringLength(BSTR text) { return text ? HeaderOf(text)->byteLength / sizeof(char16_t) : 0; }

std::u16string_view ComponentStringView(BSTR text) {
  return text ? std::u16string_view(text, ComponentStringLength(text)) : std::u16string_view();
}

std::size_t LiveComponentStringCount() { return liveStrings.load(); }

void FailNextComponentStringAllocationForTesting() { failNextAllocation = true; }

namespace {

// Bytes that are not part of valid UTF-8 travel as U+DC00 + byte; no valid UTF-8 gives these.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

// The length of the valid UTF-8 sequence at the start of text, with its code point in code;
// 0 when the bytes there are not one (stray or missing continuation bytes, overlong forms,
// surrogates, values past U+10FFFF).
std::size_t DecodeSequence(std::string_view text, char32_t& code) {
  // The caller must pass at least one byte. After a return of 0, code may hold a partial value and
  // must not be used.
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t extra = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    code = lead & 0x1F, extra = 1, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    code = lead & 0x0F, extra = 2, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    code = lead & 0x07, extra = 3, minimum = 0x10000;
  } else {
    return 0;
  }
  // The sequence needs extra + 1 bytes, so one cut off by the end of the text is refused before
  // the loop reads past it.
  if (text.size() <= extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (next & 0x3F);
  }
  // The bit patterns alone would let these through: C0 80 gives 0, below its minimum of 0x80; ED
  // A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return extra + 1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; ConvertUtf16 sorts those out first.
// For example, 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// False, with out incomplete, at a lone surrogate that stands for no byte, unless it is replaced.
bool ConvertUtf16(std::u16string_view text, bool replaceUnmapped, std::string& out) {
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    // Pairs must be tested before escapes, because the low half of a real pair may also lie in
    // 0xDC80 to 0xDCFF and would otherwise be taken for a raw byte.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= kFirstEscape && code <= kLastEscape) {
      // Written as the raw byte, not through AppendUtf8: 0xDCFF turns back into the single byte
      // 0xFF.
      out.push_back(static_cast<char>(code - kEscapeBase));
      continue;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      if (!replaceUnmapped) return false;
      code = 0xFFFD;
    }
    AppendUtf8(out, code);
  }
  return true;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
  char32_t code = 0;
  return text.empty() ? 0 : DecodeSequence(text, code);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t code = 0;
    const std::size_t length = DecodeSequence(text.substr(i), code);
    if (length == 0) {
      // One byte at a time, so that a valid sequence right after a broken one converts as usual.
      out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(text[i])));
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // The reverse of the pair step in ConvertUtf16: 0x1F600 leaves 0xF600, whose upper bits give
      // D83D and lower ten bits DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

std::size_t ValidUtf8Length(std::string_view text) {
  std::size_t i = 0;
  char32_t code = 0;
  while (i < text.size()) {
    const std::size_t length = DecodeSequence(text.substr(i), code);
    // Stops at the first bad byte, even when valid text follows it.
    if (length == 0) break;
    i += length;
  }
  return i;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  ConvertUtf16(text, true, out);
  return out;
}

std::optional<std::string> Utf16ToUtf8Exactly(std::u16string_view text) {
  std::string out;
  // The part converted so far is dropped, so a caller never sees a shortened name.
  if (!ConvertUtf16(text, false, out)) return std::nullopt;
  return out;
}

ComponentString::ComponentString(std::string_view text) {
  std::u16string wide;
  try {
    wide = Utf8ToUtf16(text);
  } catch (const std::bad_alloc&) {
    // Running out of memory while converting is reported just as a failed allocation below is, so
    // callers meet one kind of error.
    throw ComponentError(E_OUTOFMEMORY);
  }
  text_ = AllocComponentString(wide);
  if (!text_) throw ComponentError(E_OUTOFMEMORY);
}
