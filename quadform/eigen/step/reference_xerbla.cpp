// XERBLA for the library's private copy of the reference dsyev (cmake/reference_lapack.cmake),
// in place of LAPACK's, which prints the routine's name and stops the process. Called when an
// argument is out of range (which the caller in symmetric_eigenvalues.cpp never passes), it
// returns, and the routine returns at once with INFO = -(the argument's position), which the
// caller reports as an error. Nothing here needs the Fortran run-time library.

#include <cstddef>

extern "C" void xerbla_(const char* /*routine*/, const int* /*position*/, std::size_t /*routine_length*/) {}
