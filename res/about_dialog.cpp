// IDD_ABOUTBOX: the About box. Its second line names the product and its version as the version
// block gives them.
#include <array>
#include <string>

#include "res/dialog_resources.h"
#include "res/resource_ids.h"
#include "res/version/version_block.h"

namespace {

// Must stay above kControls: objects of one file are initialised from top to bottom, and kControls
// reads this string while it is being built. Both lookups run before main.
const std::string kProductLine =
    std::string(VersionBlockValue("ProductName")) + " " + std::string(VersionBlockValue("PRODUCTVERSION"));

constexpr std::uint32_t kText = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
// Const, not constexpr, because one text is only known at run time.
const std::array<ControlTemplate, 4> kControls = {{
    {IDC_STATIC, ControlKind::Static, WS_CHILD | WS_VISIBLE | SS_ICON, 0, "", {11, 17, 20, 20}, {}, IDR_MAINFRAME},
    {IDC_STATIC, ControlKind::Static, kText | SS_NOPREFIX, 0, "Tarnwell Version 1.0", {40, 10, 119, 8}},
    {IDC_STATIC, ControlKind::Static, kText, 0, kProductLine, {40, 25, 119, 8}},
    {IDOK,
     ControlKind::DefaultPushButton,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON,
     0,
     "OK",
     {178, 7, 50, 14}},
}};

}  // namespace

// The extern declaration in res/dialog_resources.h gives this const external linkage; without that
// include it would be private to the file and kDialogs would not link.
const DialogTemplate kAboutDialog{
    IDD_ABOUTBOX,
    "Tarnwellのﾊﾞｰｼﾞｮﾝ情報",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    "ＭＳ Ｐゴシック",
    9,
    {0, 0, 235, 55},
    kControls,
    {},
};
