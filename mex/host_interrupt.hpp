#pragma once

namespace mvnmoments::mex {

// True once the user has pressed Ctrl-C in the host during this call.
bool host_interrupt_pending() noexcept;

}  // namespace mvnmoments::mex
