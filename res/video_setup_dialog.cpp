// IDD_VIDEO_SETUP: the choice of the video settings file. Its controls arrive with the dialog.
#include "res/dialog_resources.h"
#include "res/resource_ids.h"

const DialogTemplate kVideoSetupDialog{
    IDD_VIDEO_SETUP,
    "ビデオ設定ファイルの選択",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    "ＭＳ Ｐゴシック",
    9,
    {0, 0, 283, 110},
    {},
    {},
};
