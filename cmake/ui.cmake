# The page's build and its embedding: `npm run build` in ui/ writes the static page into the build
# tree, shell_pack_assets compresses every file with Brotli into one blob, and the blob is linked in
# with .incbin next to a generated table.
#
#   shell_embed_assets(TARGET t FUNCTION ns::name)
# defines `shell::AssetTable ns::name()` in `t`: the built page's files, sorted by path.

set(HARMOLOOM_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
if(NOT EXISTS "${HARMOLOOM_UI_DIR}/node_modules")
  message(FATAL_ERROR "ui/node_modules is missing: run npm ci in ui/ before configuring")
endif()
find_program(HARMOLOOM_NPM npm REQUIRED)

function(shell_embed_assets)
  cmake_parse_arguments(A "" "TARGET;FUNCTION" "" ${ARGN})
  set(ui_out "${CMAKE_BINARY_DIR}/ui/build")
  set(ui_kit "${CMAKE_BINARY_DIR}/ui/.svelte-kit")
  set(blob "${CMAKE_CURRENT_BINARY_DIR}/ui_assets.br")
  set(table "${CMAKE_CURRENT_BINARY_DIR}/ui_assets_table.cpp")
  set(symbol "shell_ui_assets_blob")

  file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
       "${HARMOLOOM_UI_DIR}/src/*" "${HARMOLOOM_UI_DIR}/static/*")
  list(APPEND ui_inputs
       "${HARMOLOOM_UI_DIR}/svelte.config.js" "${HARMOLOOM_UI_DIR}/vite.config.ts"
       "${HARMOLOOM_UI_DIR}/package.json")
  # Tests of the page are not part of it.
  list(FILTER ui_inputs EXCLUDE REGEX "\\.test\\.ts$")

  add_custom_command(
    OUTPUT "${blob}" "${table}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${ui_out}"
    COMMAND ${CMAKE_COMMAND} -E env "UI_OUT=${ui_out}" "UI_KIT_DIR=${ui_kit}"
            "${HARMOLOOM_NPM}" run --silent build
    COMMAND shell_pack_assets "${ui_out}" "${blob}" "${table}" "${A_FUNCTION}" "${symbol}"
    DEPENDS ${ui_inputs} shell_pack_assets
    WORKING_DIRECTORY "${HARMOLOOM_UI_DIR}"
    COMMENT "Building the page and packing its files"
    VERBATIM)

  harmoloom_embed(TARGET ${A_TARGET} SYMBOL ${symbol} FILE "${blob}")
  target_sources(${A_TARGET} PRIVATE "${table}")
endfunction()
