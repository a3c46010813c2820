// IDD_INSPECTION: the inspection window. Template order is the tab order.
#include <array>

#include "components/imaging_interfaces.h"
#include "res/dialog_resources.h"
#include "res/inspection_dialog_init.h"
#include "res/resource_ids.h"

namespace {

constexpr std::uint32_t kChild = WS_CHILD | WS_VISIBLE;
// Only styles with WS_TABSTOP stop the Tab key, so labels and group boxes are passed over.
constexpr std::uint32_t kButton = kChild | WS_TABSTOP;
// Read-only but still a tab stop, so the keyboard can reach a result to select and copy it.
constexpr std::uint32_t kReadOut = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY;
constexpr std::uint32_t kEntry = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
// WS_GROUP makes each text start a group of its own, which ends the group of the controls before
// it for the arrow keys.
constexpr std::uint32_t kText = kChild | WS_GROUP;
constexpr std::uint32_t kGroup = kChild;

// Tab runs through Grab, mean, time, recalculate, reference, tolerance, load, save and then the
// display. Rectangles are x, y, width, height in dialog units: the display at {114, 5, 293, 326}
// ends at x 407 and y 331, and the drag hint at y 342 lies below it and also ends at x 407. The
// count must match the list: a larger one compiles and appends blank controls.
constexpr std::array<ControlTemplate, 25> kControls = {{
    {IDC_GRAB, ControlKind::PushButton, kButton, 0, "Grab", {2, 4, 107, 23}},
    {IDC_MEAN, ControlKind::Edit, kReadOut, WS_EX_RIGHT, "", {53, 112, 47, 14}},
    {IDC_TIME, ControlKind::Edit, kReadOut, WS_EX_RIGHT, "", {53, 128, 47, 14}},
    {IDC_RECALC, ControlKind::PushButton, kButton, 0, "再計算", {45, 148, 59, 23}},
    {IDC_REF_DENSITY, ControlKind::Edit, kEntry, WS_EX_RIGHT, "", {52, 197, 47, 14}},
    {IDC_TOLERANCE, ControlKind::Edit, kEntry, WS_EX_RIGHT, "", {52, 213, 47, 14}},
    {IDC_LOAD_IMAGE, ControlKind::PushButton, kButton, 0, "画像ファイル読込", {50, 300, 60, 23}},
    {IDC_SAVE_IMAGE, ControlKind::PushButton, kButton, 0, "画像ファイル保存", {50, 326, 60, 23}},
    {IDC_STATIC, ControlKind::GroupBox, kGroup, 0, "検査円", {2, 31, 107, 60}},
    {IDC_DISPLAY, ControlKind::Hosted, kChild | WS_TABSTOP, 0, "", {114, 5, 293, 326}, CLSID_ImageDisplay},
    {IDC_STATIC, ControlKind::GroupBox, kGroup, 0, "平均濃度計算", {3, 96, 106, 81}},
    {1024, ControlKind::Static, kText, WS_EX_RIGHT, "平均濃度値", {11, 114, 38, 12}},
    {1026, ControlKind::Static, kText, WS_EX_RIGHT, "処理時間", {12, 130, 37, 12}},
    {IDC_STATIC, ControlKind::Static, kText, WS_EX_RIGHT, "中心X", {11, 48, 36, 14}},
    {IDC_CENTER_X, ControlKind::Static, kText, WS_EX_RIGHT, "中心X", {50, 47, 34, 14}},
    {IDC_STATIC, ControlKind::Static, kText, WS_EX_RIGHT, "中心Y", {11, 62, 36, 14}},
    {IDC_CENTER_Y, ControlKind::Static, kText, WS_EX_RIGHT, "中心X", {50, 61, 34, 14}},
    {IDC_STATIC, ControlKind::Static, kText, WS_EX_RIGHT, "半径", {11, 76, 36, 14}},
    {IDC_RADIUS, ControlKind::Static, kText, WS_EX_RIGHT, "中心X", {50, 75, 34, 14}},
    {IDC_STATIC, ControlKind::GroupBox, kGroup, 0, "判定基準", {2, 181, 106, 54}},
    {1029, ControlKind::Static, kText, WS_EX_RIGHT, "基準濃度値", {10, 199, 38, 12}},
    {1031, ControlKind::Static, kText, WS_EX_RIGHT, "許容差(±)", {11, 215, 37, 12}},
    {IDC_STATIC, ControlKind::GroupBox, kGroup, 0, "判定", {3, 239, 106, 39}},
    {IDC_JUDGEMENT, ControlKind::Static, kText | SS_CENTER | SS_CENTERIMAGE, 0, "Static", {22, 253, 64, 16}},
    // Full-width colons, each followed by an ideographic space; between the halves two
    // ideographic spaces, two ordinary spaces and one more ideographic space.
    {IDC_DRAG_HINT,
     ControlKind::Static,
     kText,
     0,
     "左ドラッグ：\u3000円移動\u3000\u3000  \u3000右ドラッグ：\u3000円半径変更",
     {115, 342, 292, 10}},
}};

}  // namespace

// The frame can be resized, unlike that of the other two dialogs, and WS_VISIBLE shows the window
// as soon as it is created. Dialog units follow the font, so another face or size rescales the
// whole layout. The initialisation bytes name IDC_DISPLAY as their control; they are a
// compile-time constant, so they are ready whatever order the files are initialised in.
const DialogTemplate kInspectionDialog{
    IDD_INSPECTION,
    "QuarnSample - 手動センサボールによる平均濃度検査",
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
    WS_EX_APPWINDOW,
    "ＭＳ Ｐゴシック",
    9,
    {0, 0, 430, 361},
    kControls,
    kInspectionDialogInit,
};
