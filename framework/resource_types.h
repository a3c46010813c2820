#pragma once
// The format of a program's resources: dialog templates and icons, held as plain data, and the
// table through which the program hands them to the framework. Header only, so that the
// resources themselves need no framework.
#include <cstdint>
#include <span>
#include <string_view>

#include "components/runtime/guid.h"

// Window styles of a dialog template.
inline constexpr std::uint32_t WS_POPUP = 0x80000000u;
inline constexpr std::uint32_t WS_CHILD = 0x40000000u;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
inline constexpr std::uint32_t WS_DISABLED = 0x08000000u;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
inline constexpr std::uint32_t WS_BORDER = 0x00800000u;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
inline constexpr std::uint32_t WS_THICKFRAME = 0x00040000u;
inline constexpr std::uint32_t WS_GROUP = 0x00020000u;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000u;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000u;
inline constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000u;
inline constexpr std::uint32_t DS_MODALFRAME = 0x00000080u;
inline constexpr std::uint32_t DS_SETFONT = 0x00000040u;

// Extended styles.
inline constexpr std::uint32_t WS_EX_RIGHT = 0x00001000u;
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000u;

// Edit styles.
inline constexpr std::uint32_t ES_CENTER = 0x0001u;
inline constexpr std::uint32_t ES_RIGHT = 0x0002u;
inline constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080u;
inline constexpr std::uint32_t ES_READONLY = 0x0800u;

// Static styles.
inline constexpr std::uint32_t SS_LEFT = 0x0000u;
inline constexpr std::uint32_t SS_CENTER = 0x0001u;
inline constexpr std::uint32_t SS_RIGHT = 0x0002u;
inline constexpr std::uint32_t SS_ICON = 0x0003u;
inline constexpr std::uint32_t SS_TYPEMASK = 0x001Fu;
inline constexpr std::uint32_t SS_NOPREFIX = 0x0080u;
inline constexpr std::uint32_t SS_CENTERIMAGE = 0x0200u;

// Button styles.
inline constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x0001u;
inline constexpr std::uint32_t BS_AUTOCHECKBOX = 0x0003u;
inline constexpr std::uint32_t BS_NOTIFY = 0x4000u;

// The dialog commands a template's buttons may carry as their ids.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// The id of controls the program never addresses.
inline constexpr int IDC_STATIC = -1;

enum class ControlKind {
  PushButton,
  DefaultPushButton,
  Edit,
  Static,
  GroupBox,
  CheckBox,
  // A component control created by the control host from its class id.
  Hosted,
};

// Positions and sizes in dialog units.
struct DialogUnitRect {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
};

struct ControlTemplate {
  int id = IDC_STATIC;
  ControlKind kind = ControlKind::Static;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::string_view text;  // UTF-8
  DialogUnitRect rect;
  ClassId classId{};  // hosted controls only
  int iconId = 0;     // SS_ICON statics only: the icon they show
};

struct DialogTemplate {
  int id = 0;
  std::string_view caption;  // UTF-8
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::string_view fontName;
  int fontPointSize = 9;
  DialogUnitRect rect;                        // the client area
  std::span<const ControlTemplate> controls;  // template order, which is the tab order
  // The dialog-initialisation resource: the initial state of hosted controls; may be empty.
  std::span<const std::uint8_t> initData;
};

// One image of an icon: 8 bits per pixel, one character of `pixels` per pixel indexing `palette`
// by its position in `symbols`.
struct IconImage {
  int size = 32;
  std::string_view symbols;
  std::span<const std::uint32_t> palette;  // 0xAARRGGBB
  std::span<const std::string_view> rows;
};

struct IconResource {
  int id = 0;
  std::span<const IconImage> images;
};

// What a program hands the framework (SetProgramResources) before its application object
// starts: its resources found by id, each null or empty where it has none of that id, and the
// desktop entry's name without ".desktop", by which the desktop finds a running window's entry.
struct ProgramResources {
  const DialogTemplate* (*findDialogTemplate)(int id) = nullptr;
  const IconResource* (*findIconResource)(int id) = nullptr;
  std::string_view (*findStringResource)(int id) = nullptr;  // UTF-8
  std::string_view desktopFileName;
};
