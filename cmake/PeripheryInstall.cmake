# What `cmake --install` puts in place, and the packages that let other programs use it.
#
# In the build tree the library is a set of static libraries, one per layer and one per subsystem
# of periphery/ (see periphery/CMakeLists.txt). An embedder gets one library instead, built from
# the object files of all of them: libperiphery.so (versioned, with a SONAME) and libperiphery.a.
# A subsystem folder that joins periphery/ joins both by itself, and its headers are installed with
# the others. The only object built twice is qivutils/Paths.cpp: the installed copy never knows the
# build tree and finds its devices folder beside itself (qivutils/CMakeLists.txt).
#
# Installed layout (relative to the prefix):
#   lib/libperiphery.so.1.0.0, libperiphery.so.1, libperiphery.so, libperiphery.a
#   include/periphery/{periphery,qivutils,platform,communication}/...   (-I <prefix>/include/periphery)
#   bin/periphery, bin/periphery-bench
#   share/periphery/devices/*.spt                                        (the shipped device scripts)
#   share/man/man1/periphery.1, share/doc/periphery/ (EMBEDDING.md, the embedding example)
#   lib/cmake/periphery/ (find_package(periphery)), lib/pkgconfig/periphery.pc
include(CMakePackageConfigHelpers)

set(PERIPHERY_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/periphery)
set(PERIPHERY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/periphery)
set(PERIPHERY_DEVICES_SUBDIR ${CMAKE_INSTALL_DATADIR}/periphery/devices)
# The layers under the library whose headers the library's headers include.
set(PERIPHERY_PUBLIC_FOLDERS periphery qivutils platform communication)

# ---- the installable library --------------------------------------------------------------------
get_property(periphery_parts GLOBAL PROPERTY PERIPHERY_SUBSYSTEMS)
list(APPEND periphery_parts communication qivutils platform)
set(periphery_objects)
foreach(part ${periphery_parts})
  if(part STREQUAL "qivutils")
    # Every object but the build tree's paths; the installed paths come instead.
    list(APPEND periphery_objects "$<FILTER:$<TARGET_OBJECTS:qivutils>,EXCLUDE,/Paths[.]cpp[.]o$>")
  else()
    list(APPEND periphery_objects "$<TARGET_OBJECTS:${part}>")
  endif()
endforeach()
list(APPEND periphery_objects "$<TARGET_OBJECTS:qivutils_installed_paths>")

# periphery_usage(TARGET): what a program that uses the installed library needs.
function(periphery_usage target)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME periphery LINKER_LANGUAGE CXX)
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${PERIPHERY_INCLUDE_SUBDIR}>)
  target_compile_features(${target} INTERFACE cxx_std_20)
  target_link_libraries(${target} PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(${target} ${periphery_parts} qivutils_installed_paths)
endfunction()

add_library(periphery_shared SHARED ${periphery_objects})
periphery_usage(periphery_shared)
set_target_properties(periphery_shared PROPERTIES
  EXPORT_NAME periphery VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
if(NOT PERIPHERY_SANITIZE AND NOT PERIPHERY_SANITIZE_THREAD)
  # A declared but undefined function is a link error here, not a user's surprise later.
  target_link_options(periphery_shared PRIVATE -Wl,--no-undefined)
endif()

add_library(periphery_static STATIC ${periphery_objects})
periphery_usage(periphery_static)
set_target_properties(periphery_static PROPERTIES EXPORT_NAME periphery_static)

# The same name inside the build tree, for a project that adds this one as a subfolder.
add_library(periphery::periphery ALIAS periphery)

# ---- the installed host -------------------------------------------------------------------------
# The host of the build tree links the build tree's libraries; the installed one is the same code
# linked to the installed shared library, so that it too finds its scripts where they are installed.
file(RELATIVE_PATH periphery_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
add_executable(periphery_host ${PROJECT_SOURCE_DIR}/cli/main.cpp $<TARGET_OBJECTS:periphery_cli> $<TARGET_OBJECTS:sim>)
target_include_directories(periphery_host PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(periphery_host PRIVATE periphery_shared)
set_target_properties(periphery_host PROPERTIES
  OUTPUT_NAME periphery
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installed-host
  INSTALL_RPATH "$ORIGIN/${periphery_bin_to_lib}")

# ---- install rules ------------------------------------------------------------------------------
install(TARGETS periphery_shared periphery_static EXPORT periphery-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# `cmake --install --strip` (and the Debian package) strip programs and the shared library; the
# archive loses its debug sections as well.
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libperiphery.a\")
    endif()")
endif()
install(TARGETS periphery_host periphery-bench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The simulated power library that `periphery --simulate` loads: the host looks for it beside itself
# or in ../lib/periphery from its own folder.
install(TARGETS periphery_simpower LIBRARY DESTINATION lib/periphery)
foreach(folder ${PERIPHERY_PUBLIC_FOLDERS})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} DESTINATION ${PERIPHERY_INCLUDE_SUBDIR}
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/devices/ DESTINATION ${PERIPHERY_DEVICES_SUBDIR}
        FILES_MATCHING PATTERN "*.spt")
# The example session plans: `periphery sessions survey.plan` finds them in ../share/periphery/plans
# from its own folder.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/plans/ DESTINATION ${CMAKE_INSTALL_DATADIR}/periphery/plans)
install(FILES ${PERIPHERY_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/EMBEDDING.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/embedding DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# ---- find_package(periphery) ---------------------------------------------------------------------
install(EXPORT periphery-targets NAMESPACE periphery:: FILE peripheryTargets.cmake
        DESTINATION ${PERIPHERY_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/peripheryConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/peripheryConfig.cmake
  INSTALL_DESTINATION ${PERIPHERY_CMAKE_DIR}
  PATH_VARS PERIPHERY_DEVICES_SUBDIR)
# 1.x programs build against any 1.y with y >= x.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/peripheryConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/peripheryConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/peripheryConfigVersion.cmake
        DESTINATION ${PERIPHERY_CMAKE_DIR})

# ---- pkg-config -----------------------------------------------------------------------------------
# The prefix is found from the .pc file's own place, so a moved or unpacked prefix still works.
set(periphery_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH periphery_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" periphery_pc_to_prefix "${periphery_pc_to_prefix}")
set(PERIPHERY_PC_LIBS_PRIVATE "-pthread")
foreach(lib ${CMAKE_DL_LIBS})
  string(APPEND PERIPHERY_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/periphery.pc.in ${CMAKE_CURRENT_BINARY_DIR}/periphery.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/periphery.pc DESTINATION ${periphery_pc_dir})
