# The values the application bundle is made from, checked before anything is built: a version
# macOS reads as MAJOR.MINOR.PATCH and an icon source that is a square PNG; and the message for a
# library the build cannot find. Used by CMakeLists.txt and macos.cmake; also runs alone (the
# tests do):
#   cmake -DTOR_CHECK_VERSION=1.2.3 [-DTOR_CHECK_ICON=icon.png] -P cmake/macos_checks.cmake
#   cmake -DAPPLE=1 -DTOR_CHECK_MISSING=libpng -DTOR_CHECK_FORMULA=libpng -P cmake/macos_checks.cmake

function(tor_check_bundle_version version)
  if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "The application bundle needs a version MAJOR.MINOR.PATCH; "
                        "\"${version}\" is not one (project(... VERSION ...))")
  endif()
endfunction()

# Reads the PNG signature and the IHDR chunk (the first chunk of every PNG): width and height.
function(tor_check_bundle_icon path)
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "TOR_APP_ICON_PNG: ${path} is not a file")
  endif()
  file(READ "${path}" head LIMIT 24 HEX)
  string(LENGTH "${head}" head_length)
  if(head_length LESS 48)
    message(FATAL_ERROR "TOR_APP_ICON_PNG: ${path} is not a PNG")
  endif()
  string(SUBSTRING "${head}" 0 16 signature)
  string(SUBSTRING "${head}" 24 8 chunk)
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT chunk STREQUAL "49484452")
    message(FATAL_ERROR "TOR_APP_ICON_PNG: ${path} is not a PNG")
  endif()
  string(SUBSTRING "${head}" 32 8 width)
  string(SUBSTRING "${head}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT width EQUAL height)
    message(FATAL_ERROR "TOR_APP_ICON_PNG: ${path} is ${width}x${height}; the icon must be a "
                        "square PNG")
  endif()
endfunction()

# Stops the configure for a library the build needs: on a Mac with the Homebrew formula that
# brings it, elsewhere with the project's install script.
function(tor_missing_library what formula)
  if(APPLE)
    message(FATAL_ERROR "${what} is missing. Install it with Homebrew:\n"
                        "  brew install ${formula}\n"
                        "(scripts/mac/install-deps.sh installs everything the build needs)")
  else()
    message(FATAL_ERROR "${what} is missing: scripts/install-deps.sh installs everything the "
                        "build needs")
  endif()
endfunction()

# The static archive of a library (one of `names`), looked for beside the shared library found
# for it (`found`, a list of paths), for an executable that runs where the library is not
# installed. Sets `var` to its path or stops with the Homebrew command.
function(tor_static_archive var names found formula)
  set(hints)
  foreach(path IN LISTS found)
    if(IS_ABSOLUTE "${path}")
      get_filename_component(dir "${path}" DIRECTORY)
      list(APPEND hints "${dir}")
    endif()
  endforeach()
  find_library(${var} NAMES ${names} HINTS ${hints})
  if(NOT ${var})
    tor_missing_library("The static library ${names} (for a bundle that runs on any Mac)" ${formula})
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(TOR_CHECK_MISSING)
    tor_missing_library("${TOR_CHECK_MISSING}" "${TOR_CHECK_FORMULA}")
  endif()
  tor_check_bundle_version("${TOR_CHECK_VERSION}")
  if(TOR_CHECK_ICON)
    tor_check_bundle_icon("${TOR_CHECK_ICON}")
  endif()
  message(STATUS "bundle values accepted")
endif()
