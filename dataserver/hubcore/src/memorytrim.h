// What the allocator's arenas keep of the memory that large requests freed, and the trim
// that gives it back to the system, off the requests' own path.
#pragma once

#include <cstdint>
#include <functional>

namespace hubcore {

// Called by the request of the calling thread that held `granted` of the budget (and held
// much) as it ends, once its memory is freed: the thread's arena keeps that memory until
// the next trim, and the budget counts it till then. Returns the part of `granted` that
// stays counted (beyond what the arena already keeps for earlier requests of the thread);
// the caller gives the rest back. Asks for a trim, which runs on the trimmer's thread soon
// and at most once every two seconds (asks meanwhile are served by the next trim); after
// it, `giveBack` is called there with what the trim covered.
uint64_t keepUntilTrim(uint64_t granted, void (*giveBack)(uint64_t));

// Takes `bytes` for a request of the calling thread: first of what the thread's arena
// keeps for it (already counted, and the memory the request reuses), the rest through
// `takeRest`; false, and nothing taken, when `takeRest` refuses the rest.
bool takeKeptFirst(uint64_t bytes, const std::function<bool(uint64_t)>& takeRest);

// How many trims have ended so far.
uint64_t trimsEnded();

// For a request that the budget refused while it counts memory kept for the trim: a trim
// at once (whatever the pause), waited for at most five seconds; true when one ended, and
// the request may ask again. `endedBefore`: trimsEnded() before the refused ask; a trim
// that ended since then answers true at once (what it gave back came after the ask).
bool awaitTrim(uint64_t endedBefore);

// For a request that waits its turn while the budget counts memory kept for the trim: asks
// for a trim at once (whatever the pause) and returns without waiting for it; false when
// the budget counts none.
bool trimSoon();

}  // namespace hubcore
