# cmake -P: assembles the R source package mvnmoments_<version>.tar.gz: r/'s files; the
# functions, their Rd pages and the NAMESPACE, expanded from help/ and the table; its
# vignette, a sample of the reference corpora for its tests, and the library's sources under
# src/library, which its configure step builds with CMake; then `R CMD build` builds the
# vignette and writes the tarball.
#   SOURCE_DIR  the project's sources                STAGE    a scratch folder
#   GENERATED   functions.R, NAMESPACE and man/       VERSION  the library's version
#   R           R's front end                         PYTHON   a Python 3 for the corpus sample
#   OUT_DIR     where the tarball goes
cmake_minimum_required(VERSION 3.25)
set(package ${STAGE}/mvnmoments)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${package}/R ${package}/man ${package}/src/library ${package}/tests/testthat)

file(READ ${SOURCE_DIR}/r/DESCRIPTION.in description)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" description "${description}")
file(WRITE ${package}/DESCRIPTION "${description}")
# The licence as R's BSD_3_clause template asks for it: the year and the holder.
file(STRINGS ${SOURCE_DIR}/LICENSE copyright REGEX "^Copyright \\(c\\) [0-9]+, ")
string(REGEX REPLACE "^Copyright \\(c\\) ([0-9]+), (.*)$" "YEAR: \\1\nCOPYRIGHT HOLDER: \\2\n" license "${copyright}")
file(WRITE ${package}/LICENSE "${license}")
file(COPY ${SOURCE_DIR}/r/configure ${SOURCE_DIR}/r/cleanup DESTINATION ${package})
file(COPY ${SOURCE_DIR}/r/R/ DESTINATION ${package}/R)
file(COPY ${SOURCE_DIR}/r/src/ DESTINATION ${package}/src)
file(COPY ${SOURCE_DIR}/r/tests/ DESTINATION ${package}/tests)
file(COPY ${SOURCE_DIR}/r/vignettes/ DESTINATION ${package}/vignettes)
file(COPY ${GENERATED}/functions.R DESTINATION ${package}/R)
file(COPY ${GENERATED}/NAMESPACE DESTINATION ${package})
file(GLOB pages ${GENERATED}/man/*.Rd)
file(COPY ${pages} DESTINATION ${package}/man)

include(${SOURCE_DIR}/cmake/library_sources.cmake)
mvnmoments_copy_library_sources(${SOURCE_DIR} ${package}/src/library)

execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/r/corpus_sample.py ${SOURCE_DIR}/tests/reference
                        ${package}/tests/testthat/corpus_sample.R RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Could not write the corpus sample of the R package's tests")
endif()

# The vignette is built here, with R.rsp's engine (Debian: r-cran-r.rsp), which R CMD check
# then builds again.
execute_process(COMMAND ${R} --vanilla --slave -e "quit(status = !requireNamespace('R.rsp', quietly = TRUE))"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The R package's vignette is built with R.rsp, which ${R} does not have "
                      "(Debian: apt-get install r-cran-r.rsp; or install.packages(\"R.rsp\"))")
endif()
execute_process(COMMAND ${R} CMD build --no-manual ${package}
  WORKING_DIRECTORY ${OUT_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "R CMD build failed:\n${log}")
endif()
