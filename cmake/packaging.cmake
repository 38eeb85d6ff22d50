# What makes the library installable: the shared library over the C API, the install rules
# (headers, library, CMake and pkg-config files, plug-ins) and the Octave package.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/install_rpath.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/shared_library.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/install.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/octave_package.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/r_package.cmake)
