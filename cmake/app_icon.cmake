# The application's icon, made at build time from packaging/macos/AppIcon.svg with the maker's
# logo (installerContent/logo.svg) and brand colours put in (ui/scripts/brand.mjs): rendered at each
# size macOS reads from an icon file with rsvg-convert, and put together by the system's iconutil
# on a Mac (an .iconset folder: 16 to 512 points, each also at twice the pixels) or by png2icns
# (Debian's icnsutils) elsewhere, which takes one image per size, up to 1024 pixels.
#
#   harmoloom_app_icon(OUTPUT_VARIABLE var)
# sets `var` to the .icns file and adds the target app_icon that makes it.

function(harmoloom_app_icon)
  cmake_parse_arguments(I "" "OUTPUT_VARIABLE" "" ${ARGN})
  set(template "${CMAKE_SOURCE_DIR}/packaging/macos/AppIcon.svg")
  set(source "${CMAKE_BINARY_DIR}/AppIcon.svg")
  set(icns "${CMAKE_BINARY_DIR}/AppIcon.icns")
  set(work "${CMAKE_BINARY_DIR}/AppIcon")
  find_program(HARMOLOOM_RSVG_CONVERT rsvg-convert REQUIRED)
  find_program(HARMOLOOM_NODE node REQUIRED)
  set(commands
    COMMAND ${CMAKE_COMMAND} -E env "HARMOLOOM_INFO_JSON=${HARMOLOOM_INFO_JSON}"
            "HARMOLOOM_BRAND_JSON=${HARMOLOOM_BRAND_JSON}" "HARMOLOOM_LOGO_SVG=${HARMOLOOM_LOGO_SVG}"
            "${HARMOLOOM_NODE}" "${CMAKE_SOURCE_DIR}/ui/scripts/brand.mjs" icon "${template}" "${source}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${work}")
  if(CMAKE_HOST_APPLE)
    find_program(HARMOLOOM_ICONUTIL iconutil REQUIRED)
    set(iconset "${work}/AppIcon.iconset")
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory "${iconset}")
    foreach(points 16 32 128 256 512)
      math(EXPR double "${points} * 2")
      list(APPEND commands
        COMMAND "${HARMOLOOM_RSVG_CONVERT}" -w ${points} -h ${points} -o
                "${iconset}/icon_${points}x${points}.png" "${source}"
        COMMAND "${HARMOLOOM_RSVG_CONVERT}" -w ${double} -h ${double} -o
                "${iconset}/icon_${points}x${points}@2x.png" "${source}")
    endforeach()
    list(APPEND commands COMMAND "${HARMOLOOM_ICONUTIL}" -c icns -o "${icns}" "${iconset}")
  else()
    find_program(HARMOLOOM_PNG2ICNS png2icns REQUIRED)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory "${work}")
    set(images "")
    foreach(pixels 16 32 48 128 256 512 1024)
      list(APPEND commands COMMAND "${HARMOLOOM_RSVG_CONVERT}" -w ${pixels} -h ${pixels} -o
                                   "${work}/${pixels}.png" "${source}")
      list(APPEND images "${work}/${pixels}.png")
    endforeach()
    # png2icns names each image it takes on standard output.
    list(APPEND commands COMMAND "${HARMOLOOM_PNG2ICNS}" "${icns}" ${images} > /dev/null)
  endif()
  add_custom_command(OUTPUT "${icns}" ${commands}
    DEPENDS "${template}" "${HARMOLOOM_LOGO_SVG}" "${HARMOLOOM_BRAND_JSON}" "${HARMOLOOM_INFO_JSON}"
            "${CMAKE_SOURCE_DIR}/ui/scripts/brand.mjs"
    COMMENT "Drawing the application icon"
    VERBATIM)
  add_custom_target(app_icon ALL DEPENDS "${icns}")
  set(${I_OUTPUT_VARIABLE} "${icns}" PARENT_SCOPE)
endfunction()
