# cmake --build build --target octave_package writes build/mvnmoments-<version>.tar.gz, for
# Octave's `pkg install`: DESCRIPTION, COPYING, INDEX, NEWS, and src/ with the sources and
# a Makefile that builds the plug-ins with CMake where the package is installed.
# Defined when this build makes Octave plug-ins (mex/: the targets written as <name>.mex),
# whose names the INDEX lists.
get_property(subdirectories DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
if(NOT ${PROJECT_SOURCE_DIR}/mex IN_LIST subdirectories)
  return()
endif()
get_property(mex_targets DIRECTORY ${PROJECT_SOURCE_DIR}/mex PROPERTY BUILDSYSTEM_TARGETS)
set(octave_functions)
foreach(target IN LISTS mex_targets)
  get_target_property(suffix ${target} SUFFIX)
  if(suffix STREQUAL ".mex")
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
      set(name ${target})
    endif()
    list(APPEND octave_functions ${name})
  endif()
endforeach()
if(NOT octave_functions)
  return()
endif()

set(package mvnmoments-${PROJECT_VERSION})
set(meta ${PROJECT_BINARY_DIR}/octave-package)
string(TIMESTAMP MVNMOMENTS_PACKAGE_DATE "%Y-%m-%d" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/octave/DESCRIPTION.in ${meta}/DESCRIPTION @ONLY)
list(SORT octave_functions)
list(JOIN octave_functions " " index_functions)
file(WRITE ${meta}/INDEX "mvnmoments >> Exact moments of the multivariate normal distribution\n"
  "Moments\n ${index_functions}\n")

add_custom_target(octave_package
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DSTAGE=${meta}/stage -DMETA=${meta}
          -DPACKAGE=${package} -DTARBALL=${PROJECT_BINARY_DIR}/${package}.tar.gz
          -P ${PROJECT_SOURCE_DIR}/packaging/octave/package.cmake
  BYPRODUCTS ${PROJECT_BINARY_DIR}/${package}.tar.gz
  COMMENT "Octave package ${PROJECT_BINARY_DIR}/${package}.tar.gz"
  VERBATIM)
