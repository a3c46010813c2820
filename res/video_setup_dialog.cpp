// IDD_VIDEO_SETUP: the choice of the video settings file, or of working from image files only.
#include <array>

#include "res/dialog_resources.h"
#include "res/resource_ids.h"

namespace {

// Without WS_TABSTOP, which the controls that take input add for themselves.
constexpr std::uint32_t kChild = WS_CHILD | WS_VISIBLE;

// Tab runs from the path to Browse, the check box and OK; the two texts come last and are no
// stops. BS_AUTOCHECKBOX lets the box toggle itself on a click, and BS_NOTIFY makes it report
// focus changes too.
constexpr std::array<ControlTemplate, 6> kControls = {{
    {IDC_SETTINGS_PATH, ControlKind::Edit, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, "", {20, 53, 186, 15}},
    {IDC_BROWSE, ControlKind::PushButton, kChild | WS_TABSTOP, 0, "Browse...", {212, 51, 34, 18}},
    // An ordinary space before the full-width parenthesis.
    {IDC_NO_CAMERA,
     ControlKind::CheckBox,
     kChild | WS_TABSTOP | BS_AUTOCHECKBOX | BS_NOTIFY,
     0,
     "カメラ入力を使わない （ファイルからの読込みのみ）",
     {17, 83, 170, 11}},
    {IDOK, ControlKind::DefaultPushButton, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, "OK", {226, 7, 50, 14}},
    {IDC_STATIC,
     ControlKind::Static,
     kChild | WS_GROUP | SS_LEFT,
     0,
     "OSTREL製キャプチャボードのビデオ設定ファイルを選択してください。",
     {16, 14, 198, 18}},
    {IDC_STATIC,
     ControlKind::Static,
     kChild | WS_GROUP | SS_LEFT,
     0,
     "（他社製のキャプチャボードは使用できません）",
     {18, 33, 163, 15}},
}};

}  // namespace

// The empty last member means no initialisation data: unlike the inspection window, this dialog
// hosts no control with a saved state to load.
const DialogTemplate kVideoSetupDialog{
    IDD_VIDEO_SETUP,
    "ビデオ設定ファイルの選択",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    "ＭＳ Ｐゴシック",
    9,
    {0, 0, 283, 110},
    kControls,
    {},
};
