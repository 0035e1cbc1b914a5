# The page's build and its embedding: `npm run build` in ui/ writes the static page into the build
# tree, shell_pack_assets compresses every file with Brotli into one blob, and the blob is linked in
# with .incbin next to a generated table.
#
#   shell_embed_assets(TARGET t FUNCTION ns::name)
# defines `shell::AssetTable ns::name()` in `t`: the built page's files, sorted by path.

if(NOT EXISTS "${CMAKE_SOURCE_DIR}/ui/node_modules")
  message(FATAL_ERROR "ui/node_modules is missing: run npm ci in ui/ before configuring")
endif()
find_program(HARMOLOOM_NPM npm REQUIRED)

function(shell_embed_assets)
  cmake_parse_arguments(A "" "TARGET;FUNCTION" "" ${ARGN})
  set(ui_dir "${CMAKE_SOURCE_DIR}/ui")
  set(ui_out "${CMAKE_BINARY_DIR}/ui/build")
  set(ui_kit "${CMAKE_BINARY_DIR}/ui/.svelte-kit")
  set(blob "${CMAKE_CURRENT_BINARY_DIR}/ui_assets.br")
  set(table "${CMAKE_CURRENT_BINARY_DIR}/ui_assets_table.cpp")
  set(symbol "shell_ui_assets_blob")

  # The prerender step imports the page's server build from inside the build tree; Node resolves
  # its packages by walking up from there, so the build tree gets a link to the page's packages.
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/ui")
  if(NOT EXISTS "${CMAKE_BINARY_DIR}/ui/node_modules")
    file(CREATE_LINK "${ui_dir}/node_modules" "${CMAKE_BINARY_DIR}/ui/node_modules" SYMBOLIC)
  endif()

  file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
       "${ui_dir}/src/*" "${ui_dir}/static/*")
  list(APPEND ui_inputs "${HARMOLOOM_INFO_JSON}" "${HARMOLOOM_BRAND_JSON}" "${HARMOLOOM_LOGO_SVG}"
       "${ui_dir}/svelte.config.js" "${ui_dir}/vite.config.ts" "${ui_dir}/scripts/brand.mjs"
       "${ui_dir}/tsconfig.json" "${ui_dir}/package.json" "${ui_dir}/package-lock.json")
  # Tests of the page are not part of it.
  list(FILTER ui_inputs EXCLUDE REGEX "\\.test\\.ts$")

  # Every build tree writes its own output folders, so Vite's one-build-per-project lock would only
  # make parallel build trees fail each other; it is bypassed.
  add_custom_command(
    OUTPUT "${blob}" "${table}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${ui_out}"
    COMMAND ${CMAKE_COMMAND} -E env "UI_OUT=${ui_out}" "UI_KIT_DIR=${ui_kit}"
            "HARMOLOOM_INFO_JSON=${HARMOLOOM_INFO_JSON}" "HARMOLOOM_BRAND_JSON=${HARMOLOOM_BRAND_JSON}"
            "HARMOLOOM_LOGO_SVG=${HARMOLOOM_LOGO_SVG}"
            "${HARMOLOOM_NPM}" run --silent build -- --bypass-lock
    COMMAND shell_pack_assets "${ui_out}" "${blob}" "${table}" "${A_FUNCTION}" "${symbol}"
    DEPENDS ${ui_inputs} shell_pack_assets
    WORKING_DIRECTORY "${ui_dir}"
    COMMENT "Building the page and packing its files"
    VERBATIM)

  harmoloom_embed(TARGET ${A_TARGET} SYMBOL ${symbol} FILE "${blob}")
  target_sources(${A_TARGET} PRIVATE "${table}")
endfunction()
