#pragma once
// The Qt application under the framework: its message loop hands every key press for a
// framework window to that window's PreTranslateMessage before dispatching it.
#include <QApplication>
#include <map>
#include <memory>

#include "framework/window_types.h"

class AfxApplication : public QApplication {
 public:
  AfxApplication(int& argc, char** argv);
  ~AfxApplication() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // Null before the application exists.
  static AfxApplication* Instance();

  // Program icons live as long as the application; null when the resources hold none of that id.
  HICON LoadIcon(int id);

 private:
  std::map<int, std::unique_ptr<QIcon>> icons_;
};
