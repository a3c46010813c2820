# A home of its own for every test and benchmark process (tests/own_home/own_home.cpp):
# tarnwell_own_home(DIR) links it into every executable defined in DIR and below, so that no suite
# or benchmark, present or added later, reads or writes the home of whoever runs it.
include(${CMAKE_CURRENT_LIST_DIR}/qt_precompiled_headers.cmake)

function(tarnwell_own_home dir)
  if(NOT TARGET tarnwell_own_home)
    add_library(tarnwell_own_home OBJECT ${PROJECT_SOURCE_DIR}/tests/own_home/own_home.cpp)
    target_include_directories(tarnwell_own_home PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  tarnwell_targets_below(${dir} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE tarnwell_own_home)
    endif()
  endforeach()
endfunction()
