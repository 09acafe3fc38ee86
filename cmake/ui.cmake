# Bundles the page's TypeScript with esbuild and compiles the four page assets into the executable.
set(TOR_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(TOR_UI_OUT ${CMAKE_BINARY_DIR}/ui)
set(TOR_ESBUILD ${TOR_UI_DIR}/node_modules/.bin/esbuild)
set(TOR_FONT ${TOR_UI_DIR}/node_modules/@fontsource-variable/oswald/files/oswald-latin-wght-normal.woff2)
if(NOT EXISTS ${TOR_ESBUILD} OR NOT EXISTS ${TOR_FONT})
  message(FATAL_ERROR "The page's npm packages are missing: run scripts/install-deps.sh first")
endif()

file(GLOB_RECURSE TOR_UI_SCRIPT_SOURCES CONFIGURE_DEPENDS
  ${TOR_UI_DIR}/src/*.ts ${TOR_UI_DIR}/src/*.json)
list(FILTER TOR_UI_SCRIPT_SOURCES EXCLUDE REGEX "\\.test\\.ts$")

# The browser tests read the page's state through a few window globals (ui/src/test-hooks.ts): only
# a build with tests that is not shipped has them.
if(TOR_TESTS AND NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(TOR_PAGE_TEST_HOOKS true)
else()
  set(TOR_PAGE_TEST_HOOKS false)
endif()

add_custom_command(
  OUTPUT ${TOR_UI_OUT}/app.js
  COMMAND ${TOR_ESBUILD} ${TOR_UI_DIR}/src/main.ts --bundle --minify
          --target=es2020 --format=iife --log-level=warning --outfile=${TOR_UI_OUT}/app.js
          "--define:__TOR_URL_PSREWIRED__=\"${TOR_URL_PSREWIRED}\""
          "--define:__TOR_URL_PORT_REPO__=\"${TOR_URL_PORT_REPO}\""
          "--define:__TOR_URL_RPCS3__=\"${TOR_URL_RPCS3}\""
          "--define:__TOR_URL_HOMEBREW__=\"${TOR_URL_HOMEBREW}\""
          "--define:__TOR_TEST_HOOKS__=${TOR_PAGE_TEST_HOOKS}"
  DEPENDS ${TOR_UI_SCRIPT_SOURCES} ${CMAKE_BINARY_DIR}/CMakeCache.txt
  WORKING_DIRECTORY ${TOR_UI_DIR}
  VERBATIM
  COMMENT "Bundling the page script")

# A small host tool writes the assets with their build-time gzip variants and entity tags.
add_executable(tor_embed_assets ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp)
target_link_libraries(tor_embed_assets PRIVATE PkgConfig::DEFLATE)
set(TOR_UI_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)
add_custom_command(
  OUTPUT ${TOR_UI_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND tor_embed_assets ${TOR_UI_ASSETS_CPP}
          "index.html|text/html|${TOR_UI_DIR}/index.html"
          "app.js|text/javascript|${TOR_UI_OUT}/app.js"
          "style.css|text/css|${TOR_UI_DIR}/style.css"
          "oswald.woff2|font/woff2|${TOR_FONT}"
          "icon.svg|image/svg+xml|${TOR_UI_DIR}/icon.svg"
  VERBATIM
  DEPENDS ${TOR_UI_DIR}/index.html ${TOR_UI_OUT}/app.js ${TOR_UI_DIR}/style.css ${TOR_FONT}
          ${TOR_UI_DIR}/icon.svg
          tor_embed_assets
  COMMENT "Embedding the page assets")
