# The libraries the installer links, as four targets the rest of the build names:
#
#   harmoloom_archive          libarchive for the installer (it reads the embedded ZIP)
#   harmoloom_brotli_decoder   brotli's decoder for the shell (the page's packed files)
#   harmoloom_archive_tools    libarchive for the payload packer (reads and writes ZIP; build time)
#   harmoloom_brotli_encoder   brotli's encoder for the page packer (build time)
#
# By default they are the system's. With HARMOLOOM_BUNDLED_DEPS=ON the installer's two are built
# here from pinned source releases and linked statically, so that the release runs on machines
# that have neither library: a Mac has no libarchive headers and no brotli, and one from a package
# manager would be loaded from a path a user's Mac does not have. On a Mac the build-time tools use
# the bundled builds too (nothing else provides them there); elsewhere they keep the system's,
# which also serves the stand-in tools (their unpacking needs libarchive's extended attributes).
#
# HARMOLOOM_DEPS_SOURCES names a folder where the source archives are looked up by file name
# before their release URLs are tried (a download lands there too). Every archive, local or
# downloaded, must match its SHA-256. scripts/lib/fetch-deps-sources.sh fills such a folder from
# Debian's source packages, which hold the same release files.

option(HARMOLOOM_BUNDLED_DEPS
       "Link libarchive and brotli statically into the installer, built from pinned sources" OFF)
set(HARMOLOOM_DEPS_SOURCES "" CACHE PATH
    "Folder of the bundled libraries' source archives, looked up before their release URLs")

# The pins. The first name is the release's own; the others are names the same bytes are known by
# (Debian's source packages keep them as .orig archives).
set(harmoloom_libarchive_version 3.6.2)
set(harmoloom_libarchive_sha256 9e2c1b80d5fbe59b61308fdfab6c79b5021d7ff4ff2489fb12daf0a96a83551d)
set(harmoloom_libarchive_names libarchive-3.6.2.tar.xz libarchive_3.6.2.orig.tar.xz)
set(harmoloom_libarchive_urls
    https://www.libarchive.org/downloads/libarchive-3.6.2.tar.xz
    https://github.com/libarchive/libarchive/releases/download/v3.6.2/libarchive-3.6.2.tar.xz)
set(harmoloom_brotli_version 1.0.9)
set(harmoloom_brotli_sha256 f9e8d81d0405ba66d181529af42a3354f838c939095ff99930da6aa9cdf6fe46)
set(harmoloom_brotli_names brotli-1.0.9.tar.gz brotli_1.0.9.orig.tar.gz v1.0.9.tar.gz)
set(harmoloom_brotli_urls https://github.com/google/brotli/archive/refs/tags/v1.0.9.tar.gz)

if(NOT HARMOLOOM_BUNDLED_DEPS)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
  find_package(LibArchive REQUIRED)
  foreach(name harmoloom_archive harmoloom_archive_tools)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE LibArchive::LibArchive)
  endforeach()
  foreach(name harmoloom_brotli_decoder harmoloom_brotli_encoder)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE PkgConfig::BROTLI)
  endforeach()
  return()
endif()

include(ExternalProject)

# Where a pinned archive comes from: the file in HARMOLOOM_DEPS_SOURCES when it is there (checked
# now, so a wrong file stops the configuration naming it), else the release URLs, downloaded into
# that folder when one is given.
function(harmoloom_dep_source dep out_download)
  set(sha256 "${harmoloom_${dep}_sha256}")
  set(urls ${harmoloom_${dep}_urls})
  list(GET harmoloom_${dep}_names 0 release_name)
  set(download URL ${urls} URL_HASH SHA256=${sha256} DOWNLOAD_NAME ${release_name})
  if(HARMOLOOM_DEPS_SOURCES)
    if(NOT IS_DIRECTORY "${HARMOLOOM_DEPS_SOURCES}")
      message(FATAL_ERROR "HARMOLOOM_DEPS_SOURCES: no folder at ${HARMOLOOM_DEPS_SOURCES}")
    endif()
    foreach(name ${harmoloom_${dep}_names})
      set(file "${HARMOLOOM_DEPS_SOURCES}/${name}")
      if(EXISTS "${file}")
        file(SHA256 "${file}" actual)
        if(NOT actual STREQUAL sha256)
          message(FATAL_ERROR "HARMOLOOM_DEPS_SOURCES: ${file} is not ${dep} "
                  "${harmoloom_${dep}_version} as pinned: its SHA-256 is ${actual}, the pin is "
                  "${sha256}. Remove it (a damaged or different file) and fetch it again.")
        endif()
        message(STATUS "Bundled ${dep} ${harmoloom_${dep}_version}: ${file}")
        set(${out_download} URL "${file}" URL_HASH SHA256=${sha256} PARENT_SCOPE)
        return()
      endif()
    endforeach()
    message(STATUS "Bundled ${dep} ${harmoloom_${dep}_version}: not in ${HARMOLOOM_DEPS_SOURCES} "
                   "(${harmoloom_${dep}_names}); downloading it there from ${urls}")
    list(APPEND download DOWNLOAD_DIR "${HARMOLOOM_DEPS_SOURCES}")
  endif()
  set(${out_download} ${download} PARENT_SCOPE)
endfunction()

# What both builds get from this one: the compiler (and its cache), the build type, and on a Mac
# the architectures, the deployment target and the SDK, so that every object is built for the
# same machines as ours. The releases are older than CMake 4, which dropped their declared
# minimum; CMAKE_POLICY_VERSION_MINIMUM lets them configure there and is ignored before.
set(deps_prefix "${CMAKE_BINARY_DIR}/bundled")
set(deps_c_flags "${CMAKE_C_FLAGS}")
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  # Lets the release link drop what the installer never calls, as for our own code.
  string(APPEND deps_c_flags " -ffunction-sections -fdata-sections")
endif()
string(REPLACE ";" "|" deps_architectures "${CMAKE_OSX_ARCHITECTURES}")
set(deps_cmake_args
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
  -DCMAKE_C_FLAGS=${deps_c_flags}
  -DCMAKE_AR=${CMAKE_AR}
  -DCMAKE_RANLIB=${CMAKE_RANLIB}
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DCMAKE_POLICY_VERSION_MINIMUM=3.5
  -DBUILD_SHARED_LIBS=OFF)
if(APPLE)
  list(APPEND deps_cmake_args
    -DCMAKE_OSX_ARCHITECTURES=${deps_architectures}
    -DCMAKE_OSX_DEPLOYMENT_TARGET=${CMAKE_OSX_DEPLOYMENT_TARGET}
    -DCMAKE_OSX_SYSROOT=${CMAKE_OSX_SYSROOT})
endif()
# The machine's cores, as our own build would use them; the two never build at the same time.
cmake_host_system_information(RESULT deps_jobs QUERY NUMBER_OF_LOGICAL_CORES)

# libarchive: the static library only. Its formats cannot be left out at build time; the installer
# registers the ZIP reader alone, so the linker keeps only that. Everything optional is off: other
# compressors, crypto libraries (on a Mac it takes digests from the system's CommonCrypto), XML,
# ACLs, extended attributes, regular expressions, its programs and tests. zlib and iconv come from
# the system (both are part of macOS). Checks whose answer would add a library are answered here,
# so that what the installer must link is known now: libmd for digests, libcharset for the locale's
# character set (nl_langinfo does it instead). And on a Mac its ZIP reader would by default hide
# the "__MACOSX/._NAME" entries, turning them into metadata of NAME (where copyfile.h is found):
# the payload's check and the installer read those companions as entries, as they do on Linux,
# so the check's answer is set to none and both systems read an archive alike.
harmoloom_dep_source(libarchive libarchive_download)
set(archive_source "${deps_prefix}/libarchive/source")
set(archive_binary "${deps_prefix}/libarchive/build")
set(archive_lib "${archive_binary}/libarchive/libarchive.a")
set(archive_include "${archive_source}/libarchive")
ExternalProject_Add(bundled_libarchive
  ${libarchive_download}
  PREFIX "${deps_prefix}/libarchive"
  SOURCE_DIR "${archive_source}"
  BINARY_DIR "${archive_binary}"
  LIST_SEPARATOR |
  CMAKE_ARGS ${deps_cmake_args}
    -DENABLE_ZLIB=ON -DENABLE_ICONV=ON
    -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_OPENSSL=OFF -DENABLE_CNG=OFF
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF
    -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF
    -DENABLE_LIBGCC=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DPOSIX_REGEX_LIB=NONE
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=OFF
    -DENABLE_WERROR=OFF -DENABLE_COVERAGE=OFF
    -DLIBMD_FOUND=OFF -DHAVE_LOCALE_CHARSET=OFF -DHAVE_COPYFILE_H=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target archive_static --parallel ${deps_jobs}
  BUILD_BYPRODUCTS "${archive_lib}"
  # Its pkg-config file names the libraries its configuration chose; one beyond those linked below
  # would fail the installer's link far from the cause, so it stops here, named.
  INSTALL_COMMAND ${CMAKE_COMMAND} -DPC_FILE=<BINARY_DIR>/build/pkgconfig/libarchive.pc
                  "-DALLOWED=-lz|-liconv" -P "${CMAKE_CURRENT_LIST_DIR}/bundled_deps_check.cmake")

# brotli: the static decoder and the common part it needs; a Mac's build-time page packer also
# needs the encoder, which the installer never links.
harmoloom_dep_source(brotli brotli_download)
set(brotli_source "${deps_prefix}/brotli/source")
set(brotli_binary "${deps_prefix}/brotli/build")
set(brotli_include "${brotli_source}/c/include")
set(brotli_targets brotlicommon-static brotlidec-static)
set(brotli_libs "${brotli_binary}/libbrotlidec-static.a" "${brotli_binary}/libbrotlicommon-static.a")
if(APPLE)
  list(APPEND brotli_targets brotlienc-static)
  list(APPEND brotli_libs "${brotli_binary}/libbrotlienc-static.a")
endif()
ExternalProject_Add(bundled_brotli
  ${brotli_download}
  PREFIX "${deps_prefix}/brotli"
  SOURCE_DIR "${brotli_source}"
  BINARY_DIR "${brotli_binary}"
  LIST_SEPARATOR |
  CMAKE_ARGS ${deps_cmake_args} -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${brotli_targets} --parallel ${deps_jobs}
  BUILD_BYPRODUCTS ${brotli_libs}
  INSTALL_COMMAND ""
  DEPENDS bundled_libarchive)

# The headers' folders are made by the unpacking above; an imported target wants them now.
file(MAKE_DIRECTORY "${archive_include}" "${brotli_include}")

add_library(harmoloom_archive STATIC IMPORTED GLOBAL)
set_target_properties(harmoloom_archive PROPERTIES
  IMPORTED_LOCATION "${archive_lib}"
  INTERFACE_INCLUDE_DIRECTORIES "${archive_include}"
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
target_link_libraries(harmoloom_archive INTERFACE ZLIB::ZLIB)
if(APPLE)
  # macOS keeps iconv in its own library (/usr/lib/libiconv.2.dylib).
  target_link_libraries(harmoloom_archive INTERFACE iconv)
endif()
add_dependencies(harmoloom_archive bundled_libarchive)

add_library(harmoloom_brotli_common STATIC IMPORTED GLOBAL)
set_target_properties(harmoloom_brotli_common PROPERTIES
  IMPORTED_LOCATION "${brotli_binary}/libbrotlicommon-static.a"
  INTERFACE_INCLUDE_DIRECTORIES "${brotli_include}")
add_dependencies(harmoloom_brotli_common bundled_brotli)
add_library(harmoloom_brotli_decoder STATIC IMPORTED GLOBAL)
set_target_properties(harmoloom_brotli_decoder PROPERTIES
  IMPORTED_LOCATION "${brotli_binary}/libbrotlidec-static.a")
target_link_libraries(harmoloom_brotli_decoder INTERFACE harmoloom_brotli_common)
add_dependencies(harmoloom_brotli_decoder bundled_brotli)

if(APPLE)
  add_library(harmoloom_archive_tools ALIAS harmoloom_archive)
  add_library(harmoloom_brotli_encoder STATIC IMPORTED GLOBAL)
  set_target_properties(harmoloom_brotli_encoder PROPERTIES
    IMPORTED_LOCATION "${brotli_binary}/libbrotlienc-static.a")
  target_link_libraries(harmoloom_brotli_encoder INTERFACE harmoloom_brotli_common)
  add_dependencies(harmoloom_brotli_encoder bundled_brotli)
else()
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc)
  find_package(LibArchive REQUIRED)
  add_library(harmoloom_archive_tools INTERFACE)
  target_link_libraries(harmoloom_archive_tools INTERFACE LibArchive::LibArchive)
  add_library(harmoloom_brotli_encoder INTERFACE)
  target_link_libraries(harmoloom_brotli_encoder INTERFACE PkgConfig::BROTLI)
endif()
