# Installs the build into a fresh prefix and checks what lands there.
# cmake -DBUILD_DIR=<build> -DPREFIX=<prefix> -DVERSION_BLOCK=<version_block.txt> -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}${errors}")
endif()

set(desktop_entry "${PREFIX}/share/applications/org.tarnwell.Tarnwell.desktop")
set(metainfo "${PREFIX}/share/metainfo/org.tarnwell.Tarnwell.metainfo.xml")
set(expected
  bin/tarnwell
  bin/tarnwell-measure
  bin/tarnwell-station
  bin/tarnwell-dashboard
  share/applications/org.tarnwell.Tarnwell.desktop
  share/metainfo/org.tarnwell.Tarnwell.metainfo.xml
  share/doc/tarnwell/tarnwell.html
  # The station's unit and man page, the README the messages point to, and the examples.
  lib/systemd/system/tarnwell-station@.service share/man/man1/tarnwell-station.1 share/doc/tarnwell/README.md
  share/doc/tarnwell/examples/line1.conf share/doc/tarnwell/examples/tarnwell-kiosk.desktop
  # The dashboard's unit and man page.
  lib/systemd/system/tarnwell-dashboard.service share/man/man1/tarnwell-dashboard.1)
foreach(size IN ITEMS 16 32 48 64 128)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/org.tarnwell.Tarnwell.png)
endforeach()
file(GLOB sample_settings RELATIVE "${CMAKE_CURRENT_LIST_DIR}/../../video_settings" "${CMAKE_CURRENT_LIST_DIR}/../../video_settings/*.ini")
if(NOT sample_settings)
  message(FATAL_ERROR "no sample settings files in video_settings/")
endif()
foreach(name IN LISTS sample_settings)
  list(APPEND expected share/tarnwell/video_settings/${name})
endforeach()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}" OR IS_DIRECTORY "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(program IN ITEMS bin/tarnwell bin/tarnwell-measure bin/tarnwell-station bin/tarnwell-dashboard)
  file(READ "${PREFIX}/${program}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    message(FATAL_ERROR "${program} is not an executable")
  endif()
endforeach()

# Each icon a PNG of its folder's size.
foreach(size IN ITEMS 16 32 48 64 128)
  file(READ "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/org.tarnwell.Tarnwell.png" header LIMIT 24 HEX)
  math(EXPR hex_size "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex_size}" 2 -1 digits)
  string(LENGTH "${digits}" length)
  while(length LESS 8)
    string(PREPEND digits "0")
    string(LENGTH "${digits}" length)
  endwhile()
  string(TOLOWER "89504e470d0a1a0a0000000d49484452${digits}${digits}" expected_header)
  if(NOT header STREQUAL expected_header)
    message(FATAL_ERROR "the ${size}x${size} icon is not a ${size} x ${size} PNG: ${header}")
  endif()
endforeach()

# The metainfo's release is the version block's product version.
file(STRINGS "${VERSION_BLOCK}" product_version REGEX "^PRODUCTVERSION=")
string(REPLACE "PRODUCTVERSION=" "" product_version "${product_version}")
file(READ "${metainfo}" metainfo_text)
if(NOT metainfo_text MATCHES "<release version=\"${product_version}\"")
  message(FATAL_ERROR "the metainfo's release is not ${product_version}:\n${metainfo_text}")
endif()

find_program(desktop_file_validate desktop-file-validate)
find_program(appstreamcli appstreamcli)
if(NOT desktop_file_validate OR NOT appstreamcli)
  message("SKIPPED: the files are installed; desktop-file-validate or appstreamcli is missing (scripts/install-deps.sh --test)")
  return()
endif()
execute_process(COMMAND "${desktop_file_validate}" "${desktop_entry}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT "${output}${errors}" STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${output}${errors}")
endif()
execute_process(COMMAND "${appstreamcli}" validate --no-net "${metainfo}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate: ${output}${errors}")
endif()
message("installed into ${PREFIX} and validated")
