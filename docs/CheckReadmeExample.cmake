# The README's C++ example, built with the README's own build line against this build tree (only
# <build> replaced), then run on the sample phone book and on a missing table.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -P CheckReadmeExample.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ReadmeText.cmake)

file(READ "${SOURCE_DIR}/README.md" readme)
readme_block(example "${readme}" cpp)
readme_command(line "${readme}" "<build>" "${BUILD_DIR}")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/phones.cpp" "${example}")
message(STATUS "${line}")
run_checked("${WORK_DIR}" sh -c "${line}")
check_phones("${WORK_DIR}/phones" "${SOURCE_DIR}/app/sample/tab1.dbf" "${WORK_DIR}")
