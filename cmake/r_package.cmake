# cmake --build build --target r_package writes build/mvnmoments_<version>.tar.gz, the R
# source package (r/package.cmake), where R and a Python 3 are found.
find_program(MVNMOMENTS_R NAMES R)
find_program(MVNMOMENTS_PACKAGE_PYTHON NAMES python3)
if(NOT MVNMOMENTS_R OR NOT MVNMOMENTS_PACKAGE_PYTHON)
  return()
endif()
set(r_generated ${MVNMOMENTS_HELP_DIR}/r)
add_custom_target(r_package
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DSTAGE=${PROJECT_BINARY_DIR}/r-package
          -DGENERATED=${r_generated} -DVERSION=${PROJECT_VERSION} -DR=${MVNMOMENTS_R}
          -DPYTHON=${MVNMOMENTS_PACKAGE_PYTHON} -DOUT_DIR=${PROJECT_BINARY_DIR}
          -P ${PROJECT_SOURCE_DIR}/r/package.cmake
  BYPRODUCTS ${PROJECT_BINARY_DIR}/mvnmoments_${PROJECT_VERSION}.tar.gz
  COMMENT "R package ${PROJECT_BINARY_DIR}/mvnmoments_${PROJECT_VERSION}.tar.gz"
  VERBATIM)
add_dependencies(r_package mvnmoments_help)
