// IDD_ABOUTBOX: the About box. Its controls arrive with the About box itself.
#include "res/dialog_resources.h"
#include "res/resource_ids.h"

const DialogTemplate kAboutDialog{
    IDD_ABOUTBOX,
    "Tarnwellのﾊﾞｰｼﾞｮﾝ情報",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    "ＭＳ Ｐゴシック",
    9,
    {0, 0, 235, 55},
    {},
    {},
};
