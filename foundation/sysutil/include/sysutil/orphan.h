// Whether a process has lost the parent it started with.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

// The parent is now `adopter` (the zone's init, 1 by default) or any process other than
// `startParent`: on Linux an orphan goes to the nearest sub-reaper, not always to init.
inline bool parentHasEnded(pid_t startParent, pid_t adopter = 1) {
    const pid_t parent = ::getppid();
    return parent == adopter || parent != startParent;
}

// The process that adopts an orphan: the zone's init, CV_ZONE_INIT_PID when set and not
// empty, else 1.
inline pid_t orphanAdopter() {
    const char* zone = std::getenv("CV_ZONE_INIT_PID");
    return zone && *zone ? static_cast<pid_t>(std::atoi(zone)) : 1;
}
