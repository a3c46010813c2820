#pragma once
// The open and save-as file dialogs, over Qt's own (non-native) file dialog so that tests can
// answer it on its real widgets through ModalAnswers.
//
//   CFileDialog dlg(TRUE, "bmp", nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, "bitmap file(*.bmp)|*.bmp||", this);
//   dlg.m_ofn.lpstrInitialDir = folder;
//   if (dlg.DoModal() == IDOK) Use(dlg.GetPathName());
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/window_types.h"

class CWnd;

using DWORD = std::uint32_t;

// Flags of m_ofn.Flags.
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;  // a save dialog asks before replacing a file
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;     // Qt's dialog has no read-only box to show
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;    // the chosen file's folder must exist
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;    // an open dialog takes existing files only

// The settings DoModal reads; the program may change them between construction and DoModal.
struct OpenFileName {
  // A folder, or a file whose folder is meant; null or empty: the current folder. The text
  // must live until DoModal returns.
  const char* lpstrInitialDir = nullptr;
  DWORD Flags = 0;
};

class CFileDialog {
 public:
  // filter: "description|pattern|description|pattern||", patterns separated by ';'.
  // defExt: appended, after a dot, to a typed name that has none. parent: the owner; without
  // one the application's main window.
  explicit CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt = nullptr, const char* lpszFileName = nullptr,
                       DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* lpszFilter = nullptr,
                       CWnd* pParentWnd = nullptr);

  // Modal to the whole application; IDOK when a file was chosen, IDCANCEL otherwise.
  INT_PTR DoModal();
  // The chosen file's full path (UTF-8); empty before a DoModal that ended with IDOK.
  std::string GetPathName() const { return m_pathName; }

  OpenFileName m_ofn;
  // The text the list's type column shows for the file at a path (a recipe's product name), or
  // nothing for Qt's own; empty: Qt's for every file. Called on the dialog's thread as it lists.
  std::function<std::optional<std::string>(const std::string& path)> m_typeText;

 private:
  bool m_bOpenFileDialog;
  std::string m_defExt;
  std::string m_fileName;
  std::string m_filter;
  CWnd* m_pParentWnd;
  std::string m_pathName;
};
