# Builds the collation generator, runs it, and compares its output with the committed tables.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -P CheckCollateTables.cmake
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ledra_collate_gen
                RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "ledra_collate_gen does not build")
endif()
set(out ${BUILD_DIR}/tools/ledra_collate_tables.generated.inc)
execute_process(COMMAND ${BUILD_DIR}/tools/ledra_collate_gen OUTPUT_FILE ${out} RESULT_VARIABLE ran)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "ledra_collate_gen failed (exit ${ran})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${out}
                        ${SOURCE_DIR}/engine/index/ledra_collate_tables.inc RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "the generator's output ${out} differs from engine/index/ledra_collate_tables.inc")
endif()
message(STATUS "regenerated tables equal the committed ones")
