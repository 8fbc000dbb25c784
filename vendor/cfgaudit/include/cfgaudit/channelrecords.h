// The typed rows of the LAF channel reports: one reply row, as a string collection in the
// query's column order, turned into public fields that the reports read directly.
// Integers read as atol / atoi read them (blanks, a sign, digits; 0 without digits), held
// to the 32-bit range; texts are copied unchanged.
#pragma once

#include "kitext/rwestring.h"

class RWEStringCollection;

// A row of "CR_X_CHAN_results" (16 values), read by the channel usage report.
class ChanUse {
  public:
    // Any count but 16 throws CvException "Invalid field count for ChanUse<n>".
    explicit ChanUse(RWEStringCollection& values);
    virtual ~ChanUse();

    int systemId = 0;     // 0: "System ID:"
    int ecp = 0;          // 1: "ECP:"
    int cell = 0;         // 2: "Cell:"
    int antenna = 0;      // 3: "Ant:"
    int sg = 0;           // 4: "SG:"
    RWEString rowLabel;   // 5: the channel row's first cell, before ":"
    int rowNumber = 0;    // 6: after ":"
    int planChannel = 0;  // 7: the channel is written when this equals it, else "...."
    int channel = 0;      // 8
    int satCode = 0;      // 9: "SAT/DVCC Code" of an "amps" radio
    int dvccCode = 0;     // 10: "SAT/DVCC Code" otherwise
    int transmitAnt = 0;  // 11: "Transmit Ant"
    RWEString radioType;    // 12: "Radio Type"
    RWEString radioStatus;  // 13: "Radio Status"
    RWEString dcaActive;    // 14: "DCA Active"
    int mpc = 0;            // 15: "MPC"
};

// A row of "ChanAssmtChSetInfo" (10 values), read by the channel assignment report.
class ChanRec {
  public:
    // Any count but 10 throws CvException "Invalid field count for ChanRec: <n>".
    explicit ChanRec(RWEStringCollection& values);
    virtual ~ChanRec();

    double planChannel = 0;  // 0: an integer; its integer part is compared with the channel
    int channel = 0;         // 1
    int satCode = 0;         // 2: "SAT/DVCC Code" of an "amps" radio
    int dvccCode = 0;        // 3: "SAT/DVCC Code" otherwise
    int transmitAnt = 0;     // 4: "Transmit Ant"
    RWEString radioType;     // 5: "Radio Type"
    RWEString radioStatus;   // 6: "Radio Status"
    int dcaFirst = 0;        // 7: first argument of the "DCA Active" lookup
    int dcaSecond = 0;       // 8: its second argument
    int mpc = 0;             // 9: "MPC"
};
