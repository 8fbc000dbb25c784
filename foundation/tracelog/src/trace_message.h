// The record of one trace line; private to the trace output.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <iosfwd>

struct CvTraceMessage {
    const char* function = nullptr;  // absent when null
    const char* message = nullptr;   // absent when null
    unsigned long thread = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;
    bool newline = true;
    bool flush = true;  // flush after the newline

    // Fills the time fields from the cached local time; call under the output lock.
    void setTime();
    void dump(std::ostream& os) const;
};

// The clock behind trace time stamps; tests replace it to step time back and forth.
using CvTraceClock = void (*)(timeval*);
void cvTraceSetClock(CvTraceClock clock);
