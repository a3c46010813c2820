# Runs in cpack after the staged install, before the .deb is built: strips the programs,
# compresses the man pages and the README, adds the changelog and the copyright file, as Debian's policy asks of
# a binary package, and registers the manual with doc-base.
set(usr "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${usr}/share/doc/${CPACK_PACKAGE_NAME}")
find_program(gzip gzip REQUIRED)
find_program(strip strip REQUIRED)

# As Debian strips its programs: no symbols, and not the compiler's notes either. The version
# block's own section stays.
file(GLOB programs "${usr}/bin/*")
foreach(program IN LISTS programs)
  file(READ "${program}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${strip}" --remove-section=.comment --remove-section=.note "${program}"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip ${program} failed (${status})")
    endif()
  endif()
endforeach()

# -n leaves out the name and the time stamp, so the package is the same from build to build.
function(Compress path)
  execute_process(COMMAND "${gzip}" -9nf "${path}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${path} failed (${status})")
  endif()
endfunction()

file(GLOB_RECURSE man_pages "${usr}/share/man/*")
foreach(page IN LISTS man_pages)
  if(NOT page MATCHES "\\.gz$")
    Compress("${page}")
  endif()
endforeach()

file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_TARNWELL_DEBIAN_FILES}/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_TARNWELL_DEBIAN_FILES}/changelog" "${doc}/changelog")
Compress("${doc}/changelog")
# Policy wants documentation compressed; the manual stays HTML for F1's browser.
Compress("${doc}/README.md")
# The manual in the system's documentation index (doc-base's trigger picks it up).
file(MAKE_DIRECTORY "${usr}/share/doc-base")
file(COPY_FILE "${CPACK_TARNWELL_DEBIAN_FILES}/doc-base" "${usr}/share/doc-base/${CPACK_PACKAGE_NAME}")
