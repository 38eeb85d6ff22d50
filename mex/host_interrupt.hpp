#pragma once

namespace mvnmoments::mex {

// True once the user has pressed Ctrl-C in the host, or the host was asked to end the
// session (Octave, on SIGTERM), during this call.
bool host_interrupt_pending() noexcept;

// Where the host asked to end the session during the call: hands the request back to it
// (Octave's exit exception). Call once nothing of the call is alive.
void end_session_if_asked();

}  // namespace mvnmoments::mex
