#pragma once
// A test hook on the global operator new: after `fail_allocation_after(k)`, the (k + 1)-th
// allocation from now on throws std::bad_alloc, once. Allocations are counted meanwhile.

#include <cstdint>

namespace mvnmoments::testing {

void fail_allocation_after(std::int64_t successful);
void stop_failing_allocations();
std::int64_t allocations_counted();

}  // namespace mvnmoments::testing
