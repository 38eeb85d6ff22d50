# cmake -P: the R package's tests, with the package installed into a library of the build, or
# into the one MVNMOMENTS_R_LIBRARY names (scripts/test.sh's, which it then takes as it is).
#   STEP        install: build the source package (the build's r_package target) and install
#               it with its tests; testthat: run its testthat tests (r/tests/testthat) from the
#               installed package; coverage: tests/hosts/coverage_test.py with R among the hosts
#   BUILD_DIR   the build        R, RSCRIPT  R's front ends    PYTHON  the tests' Python
#   VERSION     the package's    SOURCE_DIR  the project's sources
#   PYTHONPATH  the Python package, for the coverage step
cmake_minimum_required(VERSION 3.25)
if(DEFINED ENV{MVNMOMENTS_R_LIBRARY} AND NOT "$ENV{MVNMOMENTS_R_LIBRARY}" STREQUAL "")
  set(library $ENV{MVNMOMENTS_R_LIBRARY})
  set(given TRUE)
else()
  set(library ${BUILD_DIR}/r-library)
  set(given FALSE)
endif()

if(STEP STREQUAL "install")
  if(given)
    message(STATUS "The R package as installed in ${library}")
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target r_package RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The R source package could not be built")
  endif()
  # R CMD INSTALL compiles the library as make runs it: a few jobs unless told otherwise.
  if(NOT DEFINED ENV{MAKEFLAGS})
    set(ENV{MAKEFLAGS} -j4)
  endif()
  file(REMOVE_RECURSE ${library})
  file(MAKE_DIRECTORY ${library})
  execute_process(COMMAND ${R} CMD INSTALL --install-tests -l ${library} ${BUILD_DIR}/mvnmoments_${VERSION}.tar.gz
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "R CMD INSTALL failed:\n${log}")
  endif()
elseif(STEP STREQUAL "testthat")
  set(ENV{R_LIBS} ${library})
  execute_process(COMMAND ${RSCRIPT} --vanilla -e
    "tests <- system.file('tests', 'testthat', package = 'mvnmoments'); if (!nzchar(tests)) stop('the package in ${library} was installed without its tests (R CMD INSTALL --install-tests)'); testthat::test_dir(tests, package = 'mvnmoments', load_package = 'installed', stop_on_failure = TRUE)"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The R package's testthat tests failed")
  endif()
elseif(STEP STREQUAL "coverage")
  set(ENV{MVNMOMENTS_R_LIBRARY} ${library})
  set(ENV{MVNMOMENTS_RSCRIPT} ${RSCRIPT})
  set(ENV{PYTHONPATH} ${PYTHONPATH})
  set(ENV{PYTHONDONTWRITEBYTECODE} 1)
  execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/tests/hosts/coverage_test.py RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "R does not offer every function of the table")
  endif()
else()
  message(FATAL_ERROR "STEP is install, testthat or coverage")
endif()
