# cmake --install build --prefix P: the public headers, the shared library with its CMake
# package and pkg-config file, and the host plug-ins with their help files in one folder per
# host (P/share/mvnmoments/octave, .../matlab) for the user's path. mvnmoments-run installs
# itself (cli/).
set(MVNMOMENTS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/mvnmoments)

foreach(target mvnmoments mvnmoments-run)
  if(TARGET ${target})
    mvnmoments_keep_library_directories(${target})
  endif()
endforeach()

# Only what include/mvnmoments holds is public, with the version header made from its template.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/mvnmoments DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  PATTERN "*.in" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/include/mvnmoments/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mvnmoments)

if(TARGET mvnmoments)
  install(TARGETS mvnmoments EXPORT mvnmomentsTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT mvnmomentsTargets NAMESPACE mvnmoments:: DESTINATION ${MVNMOMENTS_INSTALL_CMAKEDIR})

  include(CMakePackageConfigHelpers)
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/mvnmomentsConfig.cmake.in
    ${PROJECT_BINARY_DIR}/mvnmomentsConfig.cmake INSTALL_DESTINATION ${MVNMOMENTS_INSTALL_CMAKEDIR})
  # Versions that share the soname are compatible: the same minor version before 1.0.
  if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(compatibility SameMinorVersion)
  else()
    set(compatibility SameMajorVersion)
  endif()
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/mvnmomentsConfigVersion.cmake
    COMPATIBILITY ${compatibility})
  install(FILES ${PROJECT_BINARY_DIR}/mvnmomentsConfig.cmake ${PROJECT_BINARY_DIR}/mvnmomentsConfigVersion.cmake
    DESTINATION ${MVNMOMENTS_INSTALL_CMAKEDIR})

  # The prefix is found from the .pc file's own place, so the tree can be installed anywhere.
  file(RELATIVE_PATH MVNMOMENTS_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" MVNMOMENTS_PC_PREFIX ${MVNMOMENTS_PC_PREFIX})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/mvnmoments.pc.in ${PROJECT_BINARY_DIR}/mvnmoments.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/mvnmoments.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# Whatever plug-ins the build made, each beside its help file.
set(plugin_files FILES_MATCHING PATTERN "*.mex*" PATTERN "*.m" PATTERN CMakeFiles EXCLUDE)
install(DIRECTORY ${PROJECT_BINARY_DIR}/mex/ DESTINATION ${CMAKE_INSTALL_DATADIR}/mvnmoments/octave
  OPTIONAL USE_SOURCE_PERMISSIONS ${plugin_files})
install(DIRECTORY ${PROJECT_BINARY_DIR}/matlab/ DESTINATION ${CMAKE_INSTALL_DATADIR}/mvnmoments/matlab
  OPTIONAL USE_SOURCE_PERMISSIONS ${plugin_files})
