# Everything the Mac needs from the build, on every host:
#  - on macOS, the frameworks the window and the icon calls use;
#  - elsewhere, tor_apple_check: the Apple-only sources compiled against our own declarations of
#    the few runtime functions they call, so a wrong call shape fails the build here too;
#  - tor_bundle: "Torvane 2 Launcher.app" in the build folder (Info.plist, the executable, the icon
#    written by our own ICNS writer), so the packaged-only features are tested from a real bundle;
#    on macOS signed ad hoc as its last step.
include(${CMAKE_CURRENT_LIST_DIR}/macos_checks.cmake)

if(APPLE)
  # AppKit for the Dock and Finder icons, WebKit for the window; WebKit must be linked for
  # objc_getClass("WKWebView") to find anything.
  target_link_libraries(tor_platform PUBLIC "-framework AppKit" "-framework Foundation" objc)
  # UserNotifications for the notice at the end of a long job.
  target_link_libraries(tor_shell PUBLIC "-framework AppKit" "-framework WebKit"
                                         "-framework Foundation" "-framework UserNotifications"
                                         objc)
else()
  add_library(tor_apple_check OBJECT
    ${CMAKE_SOURCE_DIR}/src/shell/cocoa_shell.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/file_icon.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/locale.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/awake.cpp
    ${CMAKE_SOURCE_DIR}/src/desktop/app_icon.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/posix.cpp
    ${CMAKE_SOURCE_DIR}/src/shell/poller.cpp
    ${CMAKE_SOURCE_DIR}/src/shell/http_server.cpp)
  # The deployment target as objc_messages.hpp counts versions (11.0 -> 1100): the messages a
  # plain send may use are those of the macOS the bundle claims.
  string(REGEX MATCH "^([0-9]+)(\\.([0-9]+))?" tor_target "${CMAKE_OSX_DEPLOYMENT_TARGET}")
  set(tor_target_minor "${CMAKE_MATCH_3}")
  if(tor_target_minor STREQUAL "")
    set(tor_target_minor 0)
  endif()
  math(EXPR tor_target "${CMAKE_MATCH_1} * 100 + ${tor_target_minor}")
  target_compile_definitions(tor_apple_check PRIVATE TOR_APPLE_CHECK TOR_MACOS_TARGET=${tor_target})
  target_include_directories(tor_apple_check BEFORE PRIVATE
    ${CMAKE_SOURCE_DIR}/cmake/apple-check/include)
  target_link_libraries(tor_apple_check PRIVATE torvane)
endif()

# The bundle. A packager may give the icon as a square PNG; by default it is the launcher's mark.
set(TOR_APP_ICON_PNG "" CACHE FILEPATH "Square PNG for the application bundle's icon (default: the launcher's mark)")
tor_check_bundle_version("${PROJECT_VERSION}")
if(TOR_APP_ICON_PNG)
  tor_check_bundle_icon("${TOR_APP_ICON_PNG}")
endif()

set(TOR_BUNDLE "${CMAKE_BINARY_DIR}/Torvane 2 Launcher.app")
add_executable(tor_bundle_tool ${CMAKE_SOURCE_DIR}/cmake/bundle_tool.cpp)
target_link_libraries(tor_bundle_tool PRIVATE torvane)
add_custom_command(
  OUTPUT "${TOR_BUNDLE}/Contents/Info.plist" "${TOR_BUNDLE}/Contents/Resources/icon.icns"
  COMMAND tor_bundle_tool "${TOR_BUNDLE}/Contents" "${CMAKE_OSX_DEPLOYMENT_TARGET}" ${TOR_APP_ICON_PNG}
  DEPENDS tor_bundle_tool ${TOR_APP_ICON_PNG}
  VERBATIM
  COMMENT "Writing the application bundle's Info.plist and icon")
set(TOR_BUNDLE_PROGRAMS "${TOR_BUNDLE}/Contents/MacOS/torvane2-launcher")
set(TOR_BUNDLE_COPY COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:torvane2-launcher>
                            "${TOR_BUNDLE}/Contents/MacOS/torvane2-launcher")
set(TOR_BUNDLE_COPIED torvane2-launcher)
if(TARGET torvane_window)
  # On Linux the window module sits beside the executable, as the loader expects.
  list(APPEND TOR_BUNDLE_PROGRAMS "${TOR_BUNDLE}/Contents/MacOS/torvane2-launcher-window.so")
  list(APPEND TOR_BUNDLE_COPY COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:torvane_window>
                                      "${TOR_BUNDLE}/Contents/MacOS/torvane2-launcher-window.so")
  list(APPEND TOR_BUNDLE_COPIED torvane_window)
endif()
add_custom_command(
  OUTPUT ${TOR_BUNDLE_PROGRAMS}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${TOR_BUNDLE}/Contents/MacOS"
  ${TOR_BUNDLE_COPY}
  DEPENDS ${TOR_BUNDLE_COPIED}
  VERBATIM
  COMMENT "Copying the launcher into the application bundle")
set(TOR_BUNDLE_OUTPUTS "${TOR_BUNDLE}/Contents/Info.plist"
  "${TOR_BUNDLE}/Contents/Resources/icon.icns" ${TOR_BUNDLE_PROGRAMS})
if(APPLE)
  # The finished bundle is sealed last: Apple silicon runs no unsigned code, and a bundle whose
  # files changed after signing is refused once downloaded. Ad hoc: no developer identity needed;
  # inside-out (scripts/mac/sign.sh), --deep only to verify. scripts/mac/package.sh signs the
  # release again with a Developer ID when it has one. (The launcher writes nothing under
  # Contents/.)
  set(TOR_BUNDLE_SIGNED "${CMAKE_BINARY_DIR}/bundle-signed.stamp")
  add_custom_command(
    OUTPUT "${TOR_BUNDLE_SIGNED}"
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/mac/sign.sh "${TOR_BUNDLE}" -
    COMMAND ${CMAKE_COMMAND} -E touch "${TOR_BUNDLE_SIGNED}"
    DEPENDS ${TOR_BUNDLE_OUTPUTS}
    VERBATIM
    COMMENT "Signing the application bundle (ad hoc)")
  list(APPEND TOR_BUNDLE_OUTPUTS "${TOR_BUNDLE_SIGNED}")
endif()
add_custom_target(tor_bundle ALL DEPENDS ${TOR_BUNDLE_OUTPUTS})

# Tests, registered once the test targets exist.
function(tor_mac_tests)
  if(NOT TOR_TESTS OR NOT TARGET torvane_tests)
    return()
  endif()
  # The bundle test (tests/bundle_serve_test.cpp) runs the executable inside the bundle.
  add_dependencies(torvane_tests tor_bundle)
  add_test(NAME mac.bundle_layout
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/mac/check_bundle.py "${TOR_BUNDLE}" ${PROJECT_VERSION}
            ${CMAKE_OSX_DEPLOYMENT_TARGET})
  set_tests_properties(mac.bundle_layout PROPERTIES TIMEOUT 60)
  add_test(NAME mac.bundle_icon_source
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/mac/check_icon_source.py $<TARGET_FILE:tor_bundle_tool>)
  set_tests_properties(mac.bundle_icon_source PROPERTIES TIMEOUT 120)

  # Values the bundle refuses, each with the message a packager sees.
  set(cases
    "version_two_parts|-DTOR_CHECK_VERSION=1.2|\"1.2\"[ \n]+is[ \n]+not[ \n]+one"
    "version_suffix|-DTOR_CHECK_VERSION=1.2.3-beta|\"1.2.3-beta\"[ \n]+is[ \n]+not[ \n]+one"
    "icon_not_png|-DTOR_CHECK_ICON=${CMAKE_SOURCE_DIR}/tests/mac/check_bundle.py|is[ \n]+not[ \n]+a[ \n]+PNG"
    "icon_wide|-DTOR_CHECK_ICON=${CMAKE_SOURCE_DIR}/tests/mac/wide.png|is[ \n]+3x2.*square[ \n]+PNG"
    "icon_missing|-DTOR_CHECK_ICON=${CMAKE_SOURCE_DIR}/tests/mac/none.png|is[ \n]+not[ \n]+a[ \n]+file")
  foreach(c IN LISTS cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 define)
    list(GET parts 2 expected)
    add_test(NAME mac.bundle_refuses.${name}
      COMMAND ${CMAKE_COMMAND} -DTOR_CHECK_VERSION=1.2.3 ${define}
              -P ${CMAKE_SOURCE_DIR}/cmake/macos_checks.cmake)
    set_tests_properties(mac.bundle_refuses.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${expected}")
  endforeach()

  # A configure on a Mac that lacks a library stops with the Homebrew command that installs it.
  add_test(NAME mac.configure_names_the_formula
    COMMAND ${CMAKE_COMMAND} -DAPPLE=1 -DTOR_CHECK_MISSING=libdeflate -DTOR_CHECK_FORMULA=libdeflate
            -P ${CMAKE_SOURCE_DIR}/cmake/macos_checks.cmake)
  set_tests_properties(mac.configure_names_the_formula PROPERTIES
    PASS_REGULAR_EXPRESSION "libdeflate is missing.*brew install libdeflate")

  # The bundle needs nothing from outside itself and macOS: a library from Homebrew, or one named
  # through @rpath that the bundle does not hold, fails with its path (otool -L's text as a Mac
  # prints it; on a Mac mac.bundle_layout runs otool itself).
  set(linked
    "clean|linked libraries ok"
    "homebrew|needs /opt/homebrew/opt/libpng/lib/libpng16.16.dylib, which is neither"
    "rpath_missing|needs @rpath/libdeflate.0.dylib, which is neither")
  foreach(l IN LISTS linked)
    string(REPLACE "|" ";" parts "${l}")
    list(GET parts 0 name)
    list(GET parts 1 expected)
    add_test(NAME mac.bundle_linked.${name}
      COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/mac/check-linked.py "${TOR_BUNDLE}"
              --otool-output ${CMAKE_SOURCE_DIR}/tests/mac/otool/${name}.txt)
    set_tests_properties(mac.bundle_linked.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}")
  endforeach()

  # Built for the macOS the bundle claims: a program or a linked archive's object whose minimum
  # system (otool -l) is newer than the deployment target fails with its name (otool -l's text as
  # a Mac prints it; on a Mac mac.bundle_minimum_system reads the real files).
  set(minimums
    "ok|minimum systems ok: 2 file"
    "newer|libpng16.a\\(png.o\\) needs macOS 14.0, newer than the deployment target 11.0")
  foreach(m IN LISTS minimums)
    string(REPLACE "|" ";" parts "${m}")
    list(GET parts 0 name)
    list(GET parts 1 expected)
    add_test(NAME mac.bundle_minimum.${name}
      COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/mac/check-linked.py "${TOR_BUNDLE}"
              --min-macos 11.0 --otool-l-output ${CMAKE_SOURCE_DIR}/tests/mac/otool-l/${name}.txt)
    set_tests_properties(mac.bundle_minimum.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}")
  endforeach()
  if(APPLE)
    add_test(NAME mac.bundle_minimum_system
      COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/mac/check-linked.py "${TOR_BUNDLE}"
              --min-macos ${CMAKE_OSX_DEPLOYMENT_TARGET}
              --archive ${TOR_PNG_ARCHIVE} --archive ${TOR_DEFLATE_ARCHIVE})
  endif()

  # A planted mistake in an Apple source must fail the compile check; the same file without one
  # must pass (so a broken include path cannot pass for a caught mistake).
  if(TARGET tor_apple_check)
    set(plants
      "0|"
      "1|colons do not match"
      "2|argument types differ from the message's declaration"
      "3|result or argument types differ from the message's declaration"
      "4|was not declared"
      "5|poisoned"
      "6|this selector is not declared in platform/objc_messages.hpp"
      "7|this class is not declared in platform/objc_messages.hpp"
      "8|result or argument types differ from the message's declaration"
      "9|newer than the deployment target: send it with send_if"
      "10|result or argument types differ from the message's declaration"
      "11|use of deleted function")
    foreach(p IN LISTS plants)
      string(REPLACE "|" ";" parts "${p}")
      list(GET parts 0 n)
      list(GET parts 1 expected)
      add_test(NAME mac.apple_check_plant.${n}
        COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -DTOR_APPLE_CHECK -DPLANT=${n}
                -I${CMAKE_SOURCE_DIR}/cmake/apple-check/include -I${CMAKE_SOURCE_DIR}/src
                ${CMAKE_SOURCE_DIR}/tests/mac/planted.cpp)
      if(n GREATER 0)
        set_tests_properties(mac.apple_check_plant.${n} PROPERTIES
          PASS_REGULAR_EXPRESSION "${expected}")
      endif()
    endforeach()
    # A kept block called after it was released: clang's consumed-state analysis sees it (GCC
    # has none); the same file without the plant passes it.
    find_program(TOR_PLANT_CLANGXX NAMES clang++ clang++-14)
    if(TOR_PLANT_CLANGXX)
      foreach(n IN ITEMS 0 12)
        add_test(NAME mac.apple_check_plant.clang_${n}
          COMMAND ${TOR_PLANT_CLANGXX} -std=c++20 -fsyntax-only -Wconsumed -Werror=consumed
                  -DTOR_APPLE_CHECK -DPLANT=${n}
                  -I${CMAKE_SOURCE_DIR}/cmake/apple-check/include -I${CMAKE_SOURCE_DIR}/src
                  ${CMAKE_SOURCE_DIR}/tests/mac/planted.cpp)
      endforeach()
      set_tests_properties(mac.apple_check_plant.clang_12 PROPERTIES
        PASS_REGULAR_EXPRESSION "invalid invocation of method 'call_once' on object 'kept' while it is in the 'consumed' state")
    endif()
  endif()

  # Every source as a Mac's standard library reads it: clang with LLVM's libc++, syntax only,
  # each file with its own flags (scripts/mac/check-libcxx.py). One test per folder, so ctest -j
  # spreads them over the cores. On a Mac the build itself is this check.
  if(NOT APPLE)
    find_program(TOR_CLANGXX NAMES clang++ clang++-14)
    if(NOT TOR_CLANGXX)
      set(TOR_CLANGXX clang++)  # the tests then say what is missing
    endif()
    set(check ${CMAKE_SOURCE_DIR}/scripts/mac/check-libcxx.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/src
         ${CMAKE_SOURCE_DIR}/src/*)
    set(folders src)
    foreach(child IN LISTS children)
      if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${child})
        list(APPEND folders src/${child})
      endif()
    endforeach()
    foreach(folder IN LISTS folders)
      string(REPLACE "/" "." name "${folder}")
      add_test(NAME mac.libcxx.${name} COMMAND python3 ${check} ${folder} --compiler ${TOR_CLANGXX})
      set_tests_properties(mac.libcxx.${name} PROPERTIES TIMEOUT 600)
    endforeach()
    # The tests' own sources, the build tools and the benchmarks' harness build on a Mac too.
    foreach(folder IN ITEMS tests cmake)
      add_test(NAME mac.libcxx.${folder}
        COMMAND python3 ${check} ${folder} --tree --built-only --compiler ${TOR_CLANGXX})
      set_tests_properties(mac.libcxx.${folder} PROPERTIES TIMEOUT 600)
    endforeach()
    # A planted call a Mac lacks must fail the check; the same file without one must pass.
    set(plants
      "0|"
      "1|libcxx_planted.cpp:[0-9]+:[0-9]+: error: [^\n]*from_chars"
      "2|libcxx_planted.cpp:[0-9]+:[0-9]+: error: [^\n]*needs macOS 13.3")
    foreach(p IN LISTS plants)
      string(REPLACE "|" ";" parts "${p}")
      list(GET parts 0 n)
      list(GET parts 1 expected)
      add_test(NAME mac.libcxx_plant.${n}
        COMMAND python3 ${check} tests/mac/libcxx_planted.cpp --flags-of src/common -DPLANT=${n}
                --compiler ${TOR_CLANGXX})
      if(n GREATER 0)
        set_tests_properties(mac.libcxx_plant.${n} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}")
      endif()
    endforeach()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tor_mac_tests)
