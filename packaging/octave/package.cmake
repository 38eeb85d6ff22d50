# cmake -P: assembles the Octave package tarball. The sources are the files git tracks (the
# source tree less its build folders where there is no git), under src/ with the Makefile
# that pkg install runs.
#   SOURCE_DIR  the project's sources    STAGE  a scratch folder
#   META        DESCRIPTION and INDEX    PACKAGE  the package's folder name (name-version)
#   TARBALL     the file to write
execute_process(COMMAND git -C ${SOURCE_DIR} ls-files
  OUTPUT_VARIABLE files RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(status EQUAL 0 AND files)
  string(REPLACE "\n" ";" files "${files}")
else()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
  list(FILTER files EXCLUDE REGEX "^(build[^/]*|dist|\\.git)/|__pycache__|\\.egg-info/")
endif()

set(root ${STAGE}/${PACKAGE})
file(REMOVE_RECURSE ${STAGE})
foreach(file IN LISTS files)
  # A tracked file deleted in the working tree is left out.
  if(EXISTS ${SOURCE_DIR}/${file} AND NOT IS_DIRECTORY ${SOURCE_DIR}/${file})
    get_filename_component(directory ${root}/src/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${directory})
    file(COPY_FILE ${SOURCE_DIR}/${file} ${root}/src/${file})
  endif()
endforeach()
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
