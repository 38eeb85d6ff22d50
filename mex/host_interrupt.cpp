// Whether the user has asked the host to interrupt (Ctrl-C) or to end the session (SIGTERM
// from kill, timeout or a batch scheduler), read at the evaluators' polls.

#include "mex/host_interrupt.hpp"

#include <exception>

#if defined(MVNMOMENTS_HOST_OCTAVE)
#include "quit.h"
#elif defined(MVNMOMENTS_HOST_MATLAB)
// MATLAB's interrupt query, exported by libut; plug-ins declare it themselves.
extern "C" bool utIsInterruptPending(void);
#endif

namespace mvnmoments::mex {
namespace {

// The host's request to end the session, held while the call unwinds.
std::exception_ptr pending_exit;

}  // namespace

bool host_interrupt_pending() noexcept {
#if defined(MVNMOMENTS_HOST_OCTAVE)
    // Octave's SIGINT handler raises this while a plug-in runs.
    if (octave_interrupt_state > 0) return true;
    // The other signals Octave acts on (SIGTERM; SIGCHLD, ...) only mark themselves caught.
    // Octave's own handling of them, asked for here, asks to end the session for a
    // termination (which then waits until the call has unwound) and returns for the others,
    // and the call goes on.
    if (octave_signal_caught) {
        try {
            octave_quit();
        } catch (const octave::exit_exception&) {
            pending_exit = std::current_exception();
            return true;
        } catch (...) {
            return true;
        }
    }
    return false;
#elif defined(MVNMOMENTS_HOST_MATLAB)
    return utIsInterruptPending();
#else
    return false;
#endif
}

void end_session_if_asked() {
    if (!pending_exit) return;
    const std::exception_ptr exit = pending_exit;
    pending_exit = nullptr;
    std::rethrow_exception(exit);
}

}  // namespace mvnmoments::mex
