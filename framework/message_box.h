#pragma once
// Modal message boxes owned by a window.
#include <string>

#include "framework/window_types.h"

// Buttons.
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_OKCANCEL = 0x01;
inline constexpr UINT MB_YESNOCANCEL = 0x03;
inline constexpr UINT MB_YESNO = 0x04;
// Icons; the warning and the exclamation icon are one and the same.
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;

// Runs the box modally over owner (may be null) and returns the id of the button that ended it
// (IDOK, IDCANCEL, IDYES, IDNO); closing a box without a Cancel button counts as its first button.
int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
