#pragma once
// Where the picture file dialogs open: the folder of the picture the operator last loaded or
// saved, kept across runs in tarnwell/tarnwell.ini of the user's config folder
// ($XDG_CONFIG_HOME, by default ~/.config); the current folder before the first, or when that
// folder is gone. A config that cannot be read or written only loses the remembered folder.
#include <string>

std::string PictureFolder();
void RememberPictureFolder(const std::string& picturePath);

// The settings file the folder is kept in.
std::string PictureFolderSettingsFile();
