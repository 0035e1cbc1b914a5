# The Apple side of the build: Objective-C++ with ARC for the Cocoa backend and the script engine,
# the stand-in for what Apple's C++ library still lacks, and the application bundle.
#
#   harmoloom_macos_bundle(TARGET t ICON file.icns)
# makes the executable `t` the application "{product} Installer.app" with its Info.plist and icon,
# linked through the check of the deployment target (link-for-deployment-target.sh).

enable_language(OBJCXX)
set(CMAKE_OBJCXX_STANDARD 23)
set(CMAKE_OBJCXX_STANDARD_REQUIRED ON)
set(CMAKE_OBJCXX_EXTENSIONS OFF)
add_compile_options("$<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc>")

if(CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS 11.0)
  message(FATAL_ERROR "CMAKE_OSX_DEPLOYMENT_TARGET ${CMAKE_OSX_DEPLOYMENT_TARGET}: the installer "
                      "needs macOS 11 or later (WebKit's scheme handler with request bodies)")
endif()

function(harmoloom_macos_bundle)
  cmake_parse_arguments(B "" "TARGET;ICON" "" ${ARGN})
  get_filename_component(icon_name "${B_ICON}" NAME)
  target_sources(${B_TARGET} PRIVATE "${B_ICON}")
  set_source_files_properties("${B_ICON}" TARGET_DIRECTORY ${B_TARGET}
                              PROPERTIES MACOSX_PACKAGE_LOCATION Resources GENERATED TRUE)
  add_dependencies(${B_TARGET} app_icon)
  set_target_properties(${B_TARGET} PROPERTIES
    MACOSX_BUNDLE_ICON_FILE "${icon_name}"
    MACOSX_BUNDLE TRUE
    OUTPUT_NAME "${HARMOLOOM_PRODUCT} Installer"
    MACOSX_BUNDLE_INFO_PLIST "${CMAKE_SOURCE_DIR}/packaging/macos/Info.plist.in"
    MACOSX_BUNDLE_BUNDLE_NAME "${HARMOLOOM_PRODUCT} Installer"
    MACOSX_BUNDLE_GUI_IDENTIFIER "${HARMOLOOM_BUNDLE_IDENTIFIER}"
    MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}"
    MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}")
  # A library built for a newer macOS than the deployment target fails the link, not the user's
  # start of the application.
  set(link_check "${CMAKE_SOURCE_DIR}/cmake/link-for-deployment-target.sh")
  set_target_properties(${B_TARGET} PROPERTIES
    CXX_LINKER_LAUNCHER "${link_check}" OBJCXX_LINKER_LAUNCHER "${link_check}")
endfunction()
