# The Qt Widgets headers, parsed once. Parsing them is about half of what a source of the window
# or of its tests costs to compile, so with TARNWELL_QT_PCH tarnwell_framework precompiles them and
# every other target that compiles against Qt Widgets reuses its header. The test command switches
# it on; it is off by default, so that the usual builds (the program's, the package's, a
# developer's) compile each source with its own includes and one that forgot an include fails.
option(TARNWELL_QT_PCH "Precompile the Qt Widgets headers once for the window's targets" OFF)

set(TARNWELL_QT_PCH_OWNER tarnwell_framework)
set(TARNWELL_QT_PCH_HEADERS
  <QApplication> <QCheckBox> <QCoreApplication> <QDir> <QFile> <QLabel> <QLineEdit> <QMenu>
  <QMessageBox> <QMouseEvent> <QPainter> <QPointer> <QPushButton> <QScreen> <QString> <QTimer>
  <QWidget> <chrono> <filesystem> <functional> <memory> <optional> <string> <vector>)

# Every target defined in dir and below it.
function(tarnwell_targets_below dir result)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    tarnwell_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${result} ${targets} PARENT_SCOPE)
endfunction()

# Whether target compiles against Qt Widgets: Qt6::Widgets among what it links, directly or
# through the project's own libraries. Each library's answer is kept, as many targets share them.
function(tarnwell_uses_qt_widgets target result)
  get_property(known GLOBAL PROPERTY tarnwell_uses_qt_widgets_${target} SET)
  if(known)
    get_property(found GLOBAL PROPERTY tarnwell_uses_qt_widgets_${target})
    set(${result} ${found} PARENT_SCOPE)
    return()
  endif()
  set(found FALSE)
  get_target_property(type ${target} TYPE)
  set(properties INTERFACE_LINK_LIBRARIES)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND properties LINK_LIBRARIES)
  endif()
  foreach(property IN LISTS properties)
    get_target_property(libraries ${target} ${property})
    foreach(library IN LISTS libraries)
      if(library STREQUAL "Qt6::Widgets")
        set(found TRUE)
      elseif(TARGET ${library} AND NOT library MATCHES "::")
        tarnwell_uses_qt_widgets(${library} below)
        if(below)
          set(found TRUE)
        endif()
      endif()
    endforeach()
  endforeach()
  set_property(GLOBAL PROPERTY tarnwell_uses_qt_widgets_${target} ${found})
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# Called once every target is defined.
function(tarnwell_share_qt_pch)
  if(NOT TARNWELL_QT_PCH OR NOT TARGET ${TARNWELL_QT_PCH_OWNER})
    return()
  endif()
  target_precompile_headers(${TARNWELL_QT_PCH_OWNER} PRIVATE ${TARNWELL_QT_PCH_HEADERS})
  tarnwell_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    set(compiled "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
    if(target STREQUAL TARNWELL_QT_PCH_OWNER OR NOT type MATCHES "${compiled}")
      continue()
    endif()
    tarnwell_uses_qt_widgets(${target} uses)
    if(uses)
      target_precompile_headers(${target} REUSE_FROM ${TARNWELL_QT_PCH_OWNER})
    endif()
  endforeach()
endfunction()
