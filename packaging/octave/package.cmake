# cmake -P: assembles the Octave package tarball: the library's sources, from the source tree
# alone, under src/ with the Makefile that pkg install runs.
#   SOURCE_DIR  the project's sources    STAGE  a scratch folder
#   META        DESCRIPTION and INDEX    PACKAGE  the package's folder name (name-version)
#   TARBALL     the file to write
cmake_minimum_required(VERSION 3.25)
set(root ${STAGE}/${PACKAGE})
file(REMOVE_RECURSE ${STAGE})
include(${SOURCE_DIR}/cmake/library_sources.cmake)
mvnmoments_copy_library_sources(${SOURCE_DIR} ${root}/src)
file(COPY_FILE ${SOURCE_DIR}/packaging/octave/Makefile ${root}/src/Makefile)
file(COPY_FILE ${SOURCE_DIR}/LICENSE ${root}/COPYING)
file(COPY_FILE ${SOURCE_DIR}/CHANGELOG.md ${root}/NEWS)
file(COPY_FILE ${META}/DESCRIPTION ${root}/DESCRIPTION)
file(COPY_FILE ${META}/INDEX ${root}/INDEX)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${TARBALL} ${PACKAGE} WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Could not write ${TARBALL}")
endif()
