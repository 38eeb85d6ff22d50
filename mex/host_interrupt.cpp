// Whether the user has asked the host to interrupt (Ctrl-C), read at the evaluators' polls.

#include "mex/host_interrupt.hpp"

#if defined(MVNMOMENTS_HOST_OCTAVE)
#include "quit.h"
#elif defined(MVNMOMENTS_HOST_MATLAB)
// MATLAB's interrupt query, exported by libut; plug-ins declare it themselves.
extern "C" bool utIsInterruptPending(void);
#endif

namespace mvnmoments::mex {

bool host_interrupt_pending() noexcept {
#if defined(MVNMOMENTS_HOST_OCTAVE)
    // Octave's SIGINT handler raises this while a plug-in runs.
    return octave_interrupt_state > 0;
#elif defined(MVNMOMENTS_HOST_MATLAB)
    return utIsInterruptPending();
#else
    return false;
#endif
}

}  // namespace mvnmoments::mex
