/*
 * Keeps the process-wide end request in one lock-free atomic flag; both setters store it
 * sequentially consistent, while the reader loads it relaxed.
 */
#include "program_end_unit.h"

#include <atomic>

namespace {
std::atomic<bool> gEndRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
} // namespace

void RequestProgramEnd() noexcept {
    gEndRequested.store(true);
}

bool ProgramEndRequested() noexcept {
    return gEndRequested.load(std::memory_order_relaxed);
}

void ClearProgramEndRequest() noexcept {
    gEndRequested.store(false);
}
