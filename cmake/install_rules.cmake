# What `cmake --install` puts where (GNU install folders): the shared library
# with its soname links, the public header, the settings file beside the
# library (where the library looks for it), a pkg-config file and a CMake
# package whose target is tevlib::tevlib. Both the pkg-config file and the
# package find the prefix from where they were installed, so a tree installed
# with `--prefix` elsewhere (a staging folder) works as it is.
#
# Modes are explicit, whatever the umask of whoever installs: the library
# trusts its settings file only when nobody else can write it or a folder
# above it.
include(CMakePackageConfigHelpers)

set(TEVLIB_PROGRAM_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(TEVLIB_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${TEVLIB_PROGRAM_PERMISSIONS})

set(TEVLIB_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tevlib)
set(TEVLIB_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS tevlib EXPORT tevlibTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PERMISSIONS ${TEVLIB_PROGRAM_PERMISSIONS})
install(FILES ${CMAKE_SOURCE_DIR}/include/tevlib.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  PERMISSIONS ${TEVLIB_FILE_PERMISSIONS})
install(FILES ${CMAKE_SOURCE_DIR}/config/tevlib.conf DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PERMISSIONS ${TEVLIB_FILE_PERMISSIONS})

install(EXPORT tevlibTargets NAMESPACE tevlib:: DESTINATION ${TEVLIB_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/tevlibConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/tevlibConfig.cmake INSTALL_DESTINATION ${TEVLIB_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/tevlibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/tevlibConfig.cmake ${CMAKE_BINARY_DIR}/package/tevlibConfigVersion.cmake
  DESTINATION ${TEVLIB_PACKAGE_DIR} PERMISSIONS ${TEVLIB_FILE_PERMISSIONS})

# The pkg-config file names its folders relative to its own place where it can.
function(tevlib_pkgconfig_path out folder)
  if(IS_ABSOLUTE "${folder}")
    set(${out} "${folder}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${folder}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${TEVLIB_PKGCONFIG_DIR}")
  set(TEVLIB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH TEVLIB_PC_UP "/root/${TEVLIB_PKGCONFIG_DIR}" "/root")
  string(REGEX REPLACE "/$" "" TEVLIB_PC_UP "${TEVLIB_PC_UP}")
  set(TEVLIB_PC_PREFIX "\${pcfiledir}/${TEVLIB_PC_UP}")
endif()
tevlib_pkgconfig_path(TEVLIB_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
tevlib_pkgconfig_path(TEVLIB_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/tevlib.pc.in ${CMAKE_BINARY_DIR}/package/tevlib.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/tevlib.pc DESTINATION ${TEVLIB_PKGCONFIG_DIR}
  PERMISSIONS ${TEVLIB_FILE_PERMISSIONS})
