# SPDX-License-Identifier: BSD-3-Clause
# Installs the libraries, the headers, a CMake package (find_package(uvdenoise
# CONFIG) giving uvdenoise::uvdenoise and uvdenoise::frame, also as the
# components uvdenoise and frame) and pkg-config files.
include(CMakePackageConfigHelpers)

set(UVD_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/uvdenoise)
set_target_properties(uvdenoise_frame PROPERTIES EXPORT_NAME frame)

install(TARGETS uvdenoise uvdenoise_frame EXPORT uvdenoiseTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/uv_denoise.h include/uv_denoise_frame.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT uvdenoiseTargets NAMESPACE uvdenoise:: DESTINATION ${UVD_CMAKE_PACKAGE_DIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/uvdenoise)

# What a consumer of static libraries links besides them: the threads, the
# C++ runtime (the libraries are C++ behind a C interface, and a C program's
# link does not add it) and liblog when the build logs through it.
set(UVD_STATIC_LIBS "")
set(UVD_LIBLOG_NOTE "")
if(UVD_LIBRARY_TYPE STREQUAL "STATIC")
  set(UVD_STATIC_LIBS "-pthread")
  if(NOT ANDROID)
    string(APPEND UVD_STATIC_LIBS " -lstdc++ -lm")
  endif()
endif()
if(UVD_HAVE_ANDROID_LOG AND NOT ANDROID)
  set(UVD_LIBLOG_NOTE "# Logs through liblog: ${UVD_ANDROID_LOG_LIBRARY}\n")
  string(APPEND UVD_STATIC_LIBS " -L${UVD_ANDROID_LOG_DIR} -llog")
elseif(ANDROID AND UVD_LIBRARY_TYPE STREQUAL "STATIC")
  string(APPEND UVD_STATIC_LIBS " -llog")
endif()
string(STRIP "${UVD_STATIC_LIBS}" UVD_STATIC_LIBS)

configure_package_config_file(cmake/uvdenoiseConfig.cmake.in
  ${PROJECT_BINARY_DIR}/uvdenoiseConfig.cmake
  INSTALL_DESTINATION ${UVD_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/uvdenoiseConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/uvdenoiseConfig.cmake
  ${PROJECT_BINARY_DIR}/uvdenoiseConfigVersion.cmake
  DESTINATION ${UVD_CMAKE_PACKAGE_DIR})

# pkg-config files with plain paths. The prefix is the one of the install
# itself (cmake --install --prefix P writes P, a staged DESTDIR install the
# final prefix), so the files are written when installing; the folders
# below it are filled in now.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(UVD_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(UVD_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(UVD_INSTALL_PREFIX "@UVD_INSTALL_PREFIX@")  # kept for the install step
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(UVD_PC_DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(UVD_PC_DESTINATION "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
foreach(pc uvdenoise uvdenoise-frame)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc.in @ONLY)
  # Written per prefix, so that installs into two prefixes at once do not
  # share a file.
  install(CODE "
    file(READ \"${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc.in\" text)
    string(REPLACE \"@UVD_INSTALL_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
    string(MD5 key \"\${CMAKE_INSTALL_PREFIX}\")
    set(generated \"${PROJECT_BINARY_DIR}/pkgconfig/\${key}/${pc}.pc\")
    file(WRITE \"\${generated}\" \"\${text}\")
    file(INSTALL DESTINATION \"${UVD_PC_DESTINATION}\" TYPE FILE FILES \"\${generated}\")")
endforeach()
