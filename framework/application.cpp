#include "framework/application.h"

#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>
#include <clocale>
#include <optional>

#include "framework/dialog_window.h"
#include "framework/program_resources.h"
#include "framework/qt_translation_gaps.h"

namespace {

AfxApplication* theApplication = nullptr;

// The modifiers of the key press being pre-translated, for GetKeyState.
std::optional<Qt::KeyboardModifiers> pressModifiers;

WPARAM VirtualKeyOf(const QKeyEvent& event) {
  const int key = event.key();
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
    return static_cast<WPARAM>(key);
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + static_cast<WPARAM>(key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Menu: return VK_APPS;
    // The signs as typed, from the keypad or from whichever key of the main keyboard types them.
    case Qt::Key_Plus: return (event.modifiers() & Qt::KeypadModifier) ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Minus: return (event.modifiers() & Qt::KeypadModifier) ? VK_SUBTRACT : VK_OEM_MINUS;
    default: return 0;
  }
}

QImage ImageOf(const IconImage& image) {
  QImage result(image.size, image.size, QImage::Format_ARGB32);
  result.fill(Qt::transparent);
  for (int y = 0; y < image.size && y < static_cast<int>(image.rows.size()); ++y) {
    const std::string_view row = image.rows[static_cast<std::size_t>(y)];
    for (int x = 0; x < image.size && x < static_cast<int>(row.size()); ++x) {
      const std::size_t index = image.symbols.find(row[static_cast<std::size_t>(x)]);
      if (index < image.palette.size()) result.setPixel(x, y, image.palette[index]);
    }
  }
  return result;
}

}  // namespace

AfxApplication::AfxApplication(int& argc, char** argv) : QApplication(argc, argv) {
  theApplication = this;
  // Qt takes the user's locale; the program's texts are formatted the same everywhere.
  std::setlocale(LC_NUMERIC, "C");
  // A modal loop ends its window, never the application.
  setQuitOnLastWindowClosed(false);
  const std::string_view desktopFileName = ProgramDesktopFileName();
  setDesktopFileName(QString::fromUtf8(desktopFileName.data(), static_cast<qsizetype>(desktopFileName.size())));
  // Qt's own texts (the file dialogs' columns, buttons and questions) in Japanese like the
  // program's; where the translation is not installed Qt keeps its built-in texts. The default
  // locale writes the file list's sizes and dates.
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  auto* translator = new QTranslator(this);
  if (translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(translator);
    installTranslator(new QtTranslationGaps(this));
  } else {
    delete translator;
  }
}

AfxApplication::~AfxApplication() {
  icons_.clear();
  theApplication = nullptr;
}

AfxApplication* AfxApplication::Instance() { return theApplication; }

bool AfxApplication::notify(QObject* receiver, QEvent* event) {
  if (event->type() == QEvent::KeyPress && receiver->isWidgetType()) {
    QWidget* widget = static_cast<QWidget*>(receiver);
    if (auto* window = dynamic_cast<DialogWindow*>(widget->window()); window && window->owner()) {
      const auto& key = static_cast<const QKeyEvent&>(*event);
      MSG msg{widget, (key.modifiers() & Qt::AltModifier) ? WM_SYSKEYDOWN : WM_KEYDOWN, VirtualKeyOf(key), 0};
      pressModifiers = key.modifiers();
      const bool handled = window->PreTranslate(msg);
      pressModifiers.reset();
      if (handled) return true;
      // System keys never reach the focused control: a focused button would take Alt+Space as
      // its own space bar.
      if (window->HandleSystemKey(key)) return true;
    }
  }
  return QApplication::notify(receiver, event);
}

short GetKeyState(int virtualKey) {
  const Qt::KeyboardModifiers modifiers = pressModifiers ? *pressModifiers : QGuiApplication::queryKeyboardModifiers();
  Qt::KeyboardModifier modifier = Qt::NoModifier;
  switch (static_cast<WPARAM>(virtualKey)) {
    case VK_SHIFT: modifier = Qt::ShiftModifier; break;
    case VK_CONTROL: modifier = Qt::ControlModifier; break;
    case VK_MENU: modifier = Qt::AltModifier; break;
    default: return 0;
  }
  return (modifiers & modifier) ? static_cast<short>(-32768) : static_cast<short>(0);
}

HICON AfxApplication::LoadIcon(int id) {
  if (const auto found = icons_.find(id); found != icons_.end()) return found->second.get();
  const IconResource* resource = ProgramIconResource(id);
  if (!resource) return nullptr;
  auto icon = std::make_unique<QIcon>();
  for (const IconImage& image : resource->images) icon->addPixmap(QPixmap::fromImage(ImageOf(image)));
  return icons_.emplace(id, std::move(icon)).first->second.get();
}
