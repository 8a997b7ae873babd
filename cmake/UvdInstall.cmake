# Installs the libraries, the headers, a CMake package (find_package(uvdenoise
# CONFIG) giving uvdenoise::uvdenoise and uvdenoise::frame) and pkg-config files.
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

configure_package_config_file(cmake/uvdenoiseConfig.cmake.in
  ${PROJECT_BINARY_DIR}/uvdenoiseConfig.cmake
  INSTALL_DESTINATION ${UVD_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/uvdenoiseConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/uvdenoiseConfig.cmake
  ${PROJECT_BINARY_DIR}/uvdenoiseConfigVersion.cmake
  DESTINATION ${UVD_CMAKE_PACKAGE_DIR})

# Relocatable pkg-config files: the prefix is found from the file's own place.
file(RELATIVE_PATH UVD_PC_RELATIVE_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
foreach(pc uvdenoise uvdenoise-frame)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
