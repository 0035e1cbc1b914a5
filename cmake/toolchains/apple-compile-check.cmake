# A configuration of the Apple build on Linux whose only use is its compile_commands.json: the
# Apple-target compile check (scripts/suites/check-macos-build.sh) runs each of its commands with
# -fsyntax-only. Nothing configured with this file links or runs.
#
# The compiler is Debian's clang-19 aimed at arm64-apple-macos11 with libc++. What stands in for
# the macOS SDK: the SDK parts we declare (tests/macos-sdk-stubs), GNUstep's Foundation/AppKit for
# Objective-C++, and the C library of Debian's arm64 cross headers (a 64-bit ARM C library like the
# Mac's; the build machine's own is for another architecture), read in the POSIX plus BSD scope a
# Mac's C library offers by default. libc++ is told it is the Mac's (its site configuration in the
# stand-ins), so its availability markup for the deployment target applies, and without
# -fexperimental-library what Apple's library keeps experimental stays out of reach.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_OSX_ARCHITECTURES arm64 CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0 CACHE STRING "")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")

set(HARMOLOOM_CHECK_CLANG_VERSION 19)
set(CMAKE_C_COMPILER /usr/bin/clang-${HARMOLOOM_CHECK_CLANG_VERSION})
set(CMAKE_CXX_COMPILER /usr/bin/clang++-${HARMOLOOM_CHECK_CLANG_VERSION})
set(CMAKE_OBJCXX_COMPILER /usr/bin/clang++-${HARMOLOOM_CHECK_CLANG_VERSION})
set(CMAKE_ASM_COMPILER /usr/bin/clang-${HARMOLOOM_CHECK_CLANG_VERSION})
foreach(lang C CXX OBJCXX ASM)
  set(CMAKE_${lang}_COMPILER_TARGET arm64-apple-macos11)
endforeach()
set(CMAKE_AR llvm-ar-${HARMOLOOM_CHECK_CLANG_VERSION} CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-${HARMOLOOM_CHECK_CLANG_VERSION} CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-${HARMOLOOM_CHECK_CLANG_VERSION} CACHE FILEPATH "")
# The probes compile only; nothing here could link for a Mac.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

get_filename_component(stubs "${CMAKE_CURRENT_LIST_DIR}/../../tests/macos-sdk-stubs" ABSOLUTE)
set(libcxx /usr/lib/llvm-${HARMOLOOM_CHECK_CLANG_VERSION}/include/c++/v1)
set(libc /usr/aarch64-linux-gnu/include)
# The Objective-C runtime's headers (objc/objc.h) come with GCC.
file(GLOB gcc_includes LIST_DIRECTORIES true /usr/lib/gcc/*/*/include)
list(SORT gcc_includes COMPARE NATURAL)
list(POP_BACK gcc_includes gcc_objc)

# The SDK's search order: our declarations, libc++, the compiler's own headers, the C library;
# the libraries' headers of the build machine (libarchive, brotli, JSON, GoogleTest) last, so that
# none of its C library comes before the arm64 one.
set(common "-stdlib=libc++ -nostdlibinc -U__nonnull -D_DEFAULT_SOURCE -D_XOPEN_SOURCE=700")
# The flags reach the compiler through a shell, so the checkout's path is quoted: it may hold blanks.
string(APPEND common " -isystem \"${stubs}/libcxx\" -isystem \"${stubs}/libc\"")
string(APPEND common " -isystem \"${stubs}/include\"")
string(APPEND common " -isystem ${libcxx} -idirafter ${libc} -idirafter /usr/include")
set(CMAKE_C_FLAGS_INIT "${common}")
set(CMAKE_CXX_FLAGS_INIT "${common}")
set(CMAKE_ASM_FLAGS_INIT "${common}")
set(CMAKE_OBJCXX_FLAGS_INIT
    "${common} -fblocks -fobjc-exceptions -isystem /usr/include/GNUstep -idirafter ${gcc_objc} -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1")
# CMake would otherwise name /usr/include (where the libraries' headers are) in front of libc++.
foreach(lang C CXX OBJCXX ASM)
  set(CMAKE_${lang}_IMPLICIT_INCLUDE_DIRECTORIES /usr/include ${libc} ${libcxx})
endforeach()
# The libraries are found where the build machine keeps them, for their headers; nothing links.
file(GLOB multiarch_libs LIST_DIRECTORIES true /usr/lib/*-linux-gnu)
list(APPEND CMAKE_SYSTEM_LIBRARY_PATH ${multiarch_libs})
