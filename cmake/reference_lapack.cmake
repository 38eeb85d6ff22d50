# The library's own symmetric eigensolver: dsyev and what it calls (both JOBZ = "N" and "V":
# the tridiagonal reduction, dsterf and dsteqr, the orthogonal generators, and the reference
# BLAS under them), taken from Debian's static reference LAPACK and BLAS (liblapack-dev,
# libblas-dev) and made private to the library, so that every host computes the same
# eigenvalues whichever LAPACK it has loaded itself (OpenBLAS in Octave and R, for example,
# gives other last bits, and starts threads for each small solve).
#
# The objects that dsyev_ reaches are linked into one relocatable object (ld -r), in which
# dsyev_ is renamed mvnmoments_reference_dsyev_ and every other symbol made local, so that no
# LAPACK or BLAS name is left to clash with a host's; the archive that holds it is linked
# with --exclude-libs, which keeps the one remaining name out of any shared object's exports.
# XERBLA, the only routine that needs the Fortran run-time library (to print and stop), is
# replaced by quadform/eigen/step/reference_xerbla.cpp, which returns: dsyev_ then reports the bad
# argument in INFO. The objects are Debian's, compiled by gfortran -O2 for the baseline
# x86-64, which has no fused multiply-add.
#
# Defines the target mvnmoments_reference_lapack (with the compile definition
# MVNMOMENTS_REFERENCE_DSYEV for its users) when both archives are found.
find_file(MVNMOMENTS_REFERENCE_LAPACK_STATIC liblapack.a PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/lapack NO_DEFAULT_PATH)
find_file(MVNMOMENTS_REFERENCE_BLAS_STATIC libblas.a PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/blas NO_DEFAULT_PATH)
if(NOT MVNMOMENTS_REFERENCE_LAPACK_STATIC OR NOT MVNMOMENTS_REFERENCE_BLAS_STATIC OR NOT CMAKE_LINKER OR NOT CMAKE_OBJCOPY)
  message(STATUS "Debian's static reference LAPACK and BLAS (liblapack-dev, libblas-dev) or ld/objcopy not found: "
                 "the eigenvalues come from the LAPACK the program loads")
  return()
endif()

add_library(mvnmoments_reference_xerbla OBJECT ${PROJECT_SOURCE_DIR}/quadform/eigen/step/reference_xerbla.cpp)
set(reference_dir ${PROJECT_BINARY_DIR}/reference_lapack)
set(reference_object ${reference_dir}/reference_lapack.o)
add_custom_command(OUTPUT ${reference_object}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${reference_dir}
  COMMAND ${CMAKE_LINKER} -r -o ${reference_dir}/linked.o -u dsyev_ $<TARGET_OBJECTS:mvnmoments_reference_xerbla>
          --start-group ${MVNMOMENTS_REFERENCE_LAPACK_STATIC} ${MVNMOMENTS_REFERENCE_BLAS_STATIC} --end-group
  COMMAND ${CMAKE_OBJCOPY} --redefine-sym dsyev_=mvnmoments_reference_dsyev_ ${reference_dir}/linked.o
          ${reference_dir}/renamed.o
  COMMAND ${CMAKE_OBJCOPY} --keep-global-symbol=mvnmoments_reference_dsyev_ ${reference_dir}/renamed.o
          ${reference_object}
  DEPENDS mvnmoments_reference_xerbla $<TARGET_OBJECTS:mvnmoments_reference_xerbla>
          ${MVNMOMENTS_REFERENCE_LAPACK_STATIC} ${MVNMOMENTS_REFERENCE_BLAS_STATIC}
  COMMENT "Linking the private reference dsyev"
  VERBATIM)
add_library(mvnmoments_reference_lapack STATIC ${reference_object})
set_target_properties(mvnmoments_reference_lapack PROPERTIES LINKER_LANGUAGE CXX)
target_compile_definitions(mvnmoments_reference_lapack INTERFACE MVNMOMENTS_REFERENCE_DSYEV)
# iparmq calls logf and lroundf.
target_link_libraries(mvnmoments_reference_lapack INTERFACE m)
target_link_options(mvnmoments_reference_lapack INTERFACE -Wl,--exclude-libs,libmvnmoments_reference_lapack.a)
