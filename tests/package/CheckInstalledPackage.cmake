# The installed engine, used as a program outside the tree uses it: `cmake --install` into a fresh
# prefix in a temporary directory, then the README's example built against that prefix both ways
# the README shows (its CMakeLists.txt with find_package, and its pkg-config line), and run.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -P CheckInstalledPackage.cmake
include(${SOURCE_DIR}/docs/ReadmeText.cmake)

set(tmp "$ENV{TMPDIR}")
if(NOT tmp)
  set(tmp /tmp)
endif()
# One directory per build tree: a failed run leaves it for a look, the next run starts afresh.
string(MD5 tag "${BUILD_DIR}")
string(SUBSTRING "${tag}" 0 8 tag)
set(work "${tmp}/ledra-package-${tag}")
set(prefix "${work}/prefix")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/cmake" "${work}/pkg-config")

run_checked("${work}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# The package stands on its own: every header an installed header includes is installed too, and
# nothing installed points back into the source or build tree.
file(GLOB_RECURSE headers "${prefix}/include/*.h")
if(NOT headers)
  message(FATAL_ERROR "no headers installed under ${prefix}/include")
endif()
foreach(header IN LISTS headers)
  file(STRINGS "${header}" includes REGEX "^#include \"")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${include}")
    if(NOT EXISTS "${prefix}/include/ledra/${name}")
      message(FATAL_ERROR "${header} includes ${name}, which is not installed")
    endif()
  endforeach()
endforeach()
file(GLOB_RECURSE metadata "${prefix}/lib/*.cmake" "${prefix}/lib/*.pc")
foreach(file IN LISTS metadata)
  file(READ "${file}" text)
  foreach(tree "${SOURCE_DIR}" "${BUILD_DIR}")
    string(FIND "${text}" "${tree}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${file} points into ${tree}")
    endif()
  endforeach()
endforeach()

file(READ "${SOURCE_DIR}/README.md" readme)
readme_block(example "${readme}" cpp)
readme_block(project "${readme}" cmake)

# find_package(Ledra) from a CMake project of its own.
file(WRITE "${work}/cmake/phones.cpp" "${example}")
file(WRITE "${work}/cmake/CMakeLists.txt" "${project}")
run_checked("${work}/cmake" "${CMAKE_COMMAND}" -S . -B build "-DCMAKE_PREFIX_PATH=${prefix}")
run_checked("${work}/cmake" "${CMAKE_COMMAND}" --build build)
check_phones("${work}/cmake/build/phones" "${SOURCE_DIR}/app/sample/tab1.dbf" "${work}/cmake")

# The README's pkg-config line with <prefix> filled in.
readme_command(line "${readme}" "<prefix>" "${prefix}")
file(WRITE "${work}/pkg-config/phones.cpp" "${example}")
message(STATUS "${line}")
run_checked("${work}/pkg-config" sh -c "${line}")
check_phones("${work}/pkg-config/phones" "${SOURCE_DIR}/app/sample/tab1.dbf" "${work}/pkg-config")

file(REMOVE_RECURSE "${work}")
