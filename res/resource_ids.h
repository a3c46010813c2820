#pragma once
// Resource symbols of the program.

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_INSPECTION = 102;
inline constexpr int IDD_VIDEO_SETUP = 137;

// Icons.
inline constexpr int IDR_MAINFRAME = 128;

// Strings.
inline constexpr int IDS_ABOUTBOX = 101;

// Commands of the system menu.
inline constexpr int IDM_ABOUTBOX = 0x0010;
inline constexpr int IDM_LIVE = 0x0020;
inline constexpr int IDM_TREND = 0x0030;
inline constexpr int IDM_RECIPE_OPEN = 0x0040;
inline constexpr int IDM_RECIPE_SAVE = 0x0050;

// Controls of IDD_INSPECTION.
inline constexpr int IDC_DISPLAY = 1000;
inline constexpr int IDC_LOAD_IMAGE = 1001;
inline constexpr int IDC_GRAB = 1002;
inline constexpr int IDC_SAVE_IMAGE = 1003;
inline constexpr int IDC_CENTER_X = 1005;
inline constexpr int IDC_CENTER_Y = 1006;
inline constexpr int IDC_RADIUS = 1007;
inline constexpr int IDC_JUDGEMENT = 1008;
inline constexpr int IDC_DRAG_HINT = 1009;
inline constexpr int IDC_MEAN = 1023;
inline constexpr int IDC_TIME = 1025;
inline constexpr int IDC_REF_DENSITY = 1027;
inline constexpr int IDC_TOLERANCE = 1028;
inline constexpr int IDC_RECALC = 1030;

// Controls of IDD_VIDEO_SETUP. IDC_BROWSE shares its number with IDC_MEAN of IDD_INSPECTION.
inline constexpr int IDC_NO_CAMERA = 1021;
inline constexpr int IDC_SETTINGS_PATH = 1022;
inline constexpr int IDC_BROWSE = 1023;
