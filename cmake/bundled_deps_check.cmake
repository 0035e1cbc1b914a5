# Run by the bundled libarchive's build (cmake -DPC_FILE=... -DALLOWED=a|b -P this): stops when its
# configuration chose a library beyond ALLOWED, the ones the installer links with it.
cmake_policy(VERSION 3.25)
file(STRINGS "${PC_FILE}" private REGEX "^Libs.private:")
string(REGEX REPLACE "^Libs.private:" "" private "${private}")
separate_arguments(private UNIX_COMMAND "${private}")
string(REPLACE "|" ";" allowed "${ALLOWED}")
foreach(lib ${private})
  if(NOT lib IN_LIST allowed)
    message(FATAL_ERROR "The bundled libarchive was configured to need ${lib}, which the installer "
                        "does not link (expected only: ${allowed}). Turn the feature off in "
                        "cmake/bundled_deps.cmake or link the library with it.")
  endif()
endforeach()
