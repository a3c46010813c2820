#pragma once
// Status codes of component operations: zero or positive is success, negative is failure.
#include <cstdint>

using HRESULT = std::int32_t;

constexpr HRESULT MakeStatus(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeStatus(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeStatus(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeStatus(0x80004003u);
inline constexpr HRESULT E_FAIL = MakeStatus(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeStatus(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = MakeStatus(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeStatus(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeStatus(0x80040110u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeStatus(0x80040154u);

// The system's "no Unicode translation" error, for text that is not valid UTF-8.
inline constexpr std::uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;

constexpr bool Succeeded(HRESULT status) { return status >= 0; }
constexpr bool Failed(HRESULT status) { return status < 0; }

// A system error code turned into a status: 0x80070000 plus its low 16 bits.
constexpr HRESULT StatusFromSystemError(std::uint32_t code) {
  return code == 0 ? S_OK : MakeStatus(0x80070000u | (code & 0xFFFFu));
}
