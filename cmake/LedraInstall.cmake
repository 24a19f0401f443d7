# Installing the engine for programs outside this tree:
#   lib/libledra_engine.a          the engine (platform, framework and engine layers in one archive)
#   include/ledra/...              its headers, laid out as in the tree, so that
#                                  #include "engine/dataset/ledra.h" works with -I<prefix>/include/ledra
#   lib/cmake/Ledra/               the CMake package: find_package(Ledra) gives Ledra::engine
#   lib/pkgconfig/ledra.pc         the pkg-config file
# The build tree gets a ledra.pc of its own (headers from the sources, the library from the build),
# so a program builds against a tree that was built but not installed with
#   PKG_CONFIG_PATH=<build> pkg-config --cflags --libs ledra
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LEDRA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ledra)
set(LEDRA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ledra)

set_target_properties(ledra_engine PROPERTIES EXPORT_NAME engine)
target_include_directories(ledra_engine INTERFACE $<INSTALL_INTERFACE:${LEDRA_INSTALL_INCLUDEDIR}>)
# In the tree ICU comes from pkg-config; an installed package finds it with CMake's FindICU.
target_link_libraries(ledra_engine INTERFACE $<INSTALL_INTERFACE:ICU::i18n> $<INSTALL_INTERFACE:ICU::uc>)
# A sanitizer build's objects call the sanitizer runtimes, so whoever links them links those too.
set(LEDRA_LINK_FLAGS "")
if(LEDRA_SANITIZE)
  set(LEDRA_LINK_FLAGS -fsanitize=address,undefined)
  target_link_options(ledra_engine INTERFACE ${LEDRA_LINK_FLAGS})
endif()

install(TARGETS ledra_engine EXPORT LedraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The public headers; the *_internal.h ones stay private to the library.
foreach(dir platform framework engine)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${LEDRA_INSTALL_INCLUDEDIR}/${dir}
    FILES_MATCHING PATTERN "*.h" PATTERN "*_internal.h" EXCLUDE)
endforeach()

install(EXPORT LedraTargets NAMESPACE Ledra:: DESTINATION ${LEDRA_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LedraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/LedraConfig.cmake INSTALL_DESTINATION ${LEDRA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/LedraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/LedraConfig.cmake
  ${PROJECT_BINARY_DIR}/package/LedraConfigVersion.cmake DESTINATION ${LEDRA_INSTALL_CMAKEDIR})

# ledra.pc: the engine is a static archive, so ICU is a plain requirement (its libraries belong on
# every link line), not a private one.
list(JOIN LEDRA_LINK_FLAGS " " LEDRA_PC_LINK_FLAGS)
if(LEDRA_PC_LINK_FLAGS)
  string(PREPEND LEDRA_PC_LINK_FLAGS " ")
endif()

# The build tree's: headers from the sources, the library from the top of the build tree.
set(LEDRA_PC_PREFIX ${PROJECT_BINARY_DIR})
set(LEDRA_PC_INCLUDEDIR ${PROJECT_SOURCE_DIR})
set(LEDRA_PC_LIBDIR ${PROJECT_BINARY_DIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/ledra.pc.in ${PROJECT_BINARY_DIR}/ledra.pc @ONLY)

# The installed one finds the prefix from its own place (${pcfiledir}), so it holds wherever
# `cmake --install --prefix` puts it.
function(ledra_pc_path var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${pcdir}")
  set(LEDRA_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH up /prefix/${pcdir} /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(LEDRA_PC_PREFIX "\${pcfiledir}/${up}")
endif()
ledra_pc_path(LEDRA_PC_INCLUDEDIR ${LEDRA_INSTALL_INCLUDEDIR})
ledra_pc_path(LEDRA_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/ledra.pc.in ${PROJECT_BINARY_DIR}/package/ledra.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/ledra.pc DESTINATION ${pcdir})
