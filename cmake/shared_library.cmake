# libmvnmoments.so: the core, the normal-vector evaluators and the quadratic-form ones over
# the private reference dsyev, compiled once more with every symbol hidden but the C API's
# (MVNMOMENTS_API, and the version script for the standard library's templates).
option(MVNMOMENTS_SHARED_LIBRARY "Build the shared library libmvnmoments over the C API" ON)
if(NOT MVNMOMENTS_SHARED_LIBRARY OR MVNMOMENTS_SANITIZE)
  return()
endif()
if(NOT TARGET mvnmoments_lapack)
  message(STATUS "No LAPACK: the shared library libmvnmoments is not built")
  return()
endif()

set(mvnmoments_static_parts mvnmoments_core mvnmoments_integer mvnmoments_normal mvnmoments_quadform mvnmoments_api mvnmoments_lapack)
set(mvnmoments_sources)
set(mvnmoments_link_libraries)
set(mvnmoments_include_directories)
foreach(part IN LISTS mvnmoments_static_parts)
  get_target_property(sources ${part} SOURCES)
  list(APPEND mvnmoments_sources ${sources})
  # What the part links besides the project's own libraries, whose sources are compiled
  # in here: the private reference dsyev, LAPACK and BLAS by path with their linker flags, any
  # imported target, and what the project's interface targets (GMP) stand for.
  get_property(libraries TARGET ${part} PROPERTY LINK_LIBRARIES)
  foreach(library IN LISTS libraries)
    if(TARGET ${library})
      get_target_property(imported ${library} IMPORTED)
      get_target_property(type ${library} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
        get_target_property(interface_libraries ${library} INTERFACE_LINK_LIBRARIES)
        get_target_property(interface_includes ${library} INTERFACE_INCLUDE_DIRECTORIES)
        list(APPEND mvnmoments_link_libraries ${interface_libraries})
        list(APPEND mvnmoments_include_directories ${interface_includes})
        continue()
      elseif(NOT imported AND NOT library STREQUAL "mvnmoments_reference_lapack")
        continue()
      endif()
    endif()
    list(APPEND mvnmoments_link_libraries ${library})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES mvnmoments_sources)

add_library(mvnmoments SHARED ${mvnmoments_sources})
add_library(mvnmoments::mvnmoments ALIAS mvnmoments)
foreach(part IN LISTS mvnmoments_static_parts)
  target_include_directories(mvnmoments PRIVATE $<TARGET_PROPERTY:${part},INCLUDE_DIRECTORIES>)
  target_compile_definitions(mvnmoments PRIVATE $<TARGET_PROPERTY:${part},COMPILE_DEFINITIONS>)
  target_compile_options(mvnmoments PRIVATE $<TARGET_PROPERTY:${part},COMPILE_OPTIONS>)
endforeach()
target_include_directories(mvnmoments PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(mvnmoments PRIVATE ${mvnmoments_link_libraries})
target_include_directories(mvnmoments SYSTEM PRIVATE ${mvnmoments_include_directories})
set(mvnmoments_exports ${CMAKE_CURRENT_LIST_DIR}/mvnmoments.map)
target_link_options(mvnmoments PRIVATE -Wl,--version-script=${mvnmoments_exports})
# A symbol left undefined would fail only when a program loads the library; not under a
# sanitizer given in CMAKE_CXX_FLAGS, whose run-time library the executables bring.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  target_link_options(mvnmoments PRIVATE -Wl,--no-undefined)
endif()

# Before 1.0 a minor version may change the interface, so the soname carries major.minor.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(MVNMOMENTS_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
  set(MVNMOMENTS_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
set_target_properties(mvnmoments PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${MVNMOMENTS_SOVERSION}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${mvnmoments_exports})
