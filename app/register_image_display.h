#pragma once
// Makes the display control known to the framework's control host under CLSID_ImageDisplay.
void RegisterImageDisplayControl();
