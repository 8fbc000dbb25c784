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

    int systemId = 0;          // 0: "System ID:"
    int ecp = 0;               // 1: "ECP:"
    int cell = 0;              // 2: "Cell:"
    int antenna = 0;           // 3: "Ant:"
    int sg = 0;                // 4: "SG:"
    RWEString channelSetName;  // 5: the channel line's first cell, before ":"
    int channelSet = 0;        // 6: after ":"
    int checkChannel = 0;      // 7: the channel is written when this equals it, else "...."
    int channel = 0;           // 8
    int satCode = 0;           // 9: "SAT/DVCC Code" of an "amps" radio
    int dvcc = 0;              // 10: "SAT/DVCC Code" otherwise
    int transmitAntenna = 0;   // 11: "Transmit Ant"
    RWEString radioType;       // 12: "Radio Type"
    RWEString radioStatus;     // 13: "Radio Status"
    RWEString dcaActive;       // 14: "DCA Active"
    int mpc = 0;               // 15: "MPC"
};

// A row of "ChanAssmtChSetInfo" (10 values), read by the channel assignment report.
class ChanRec {
  public:
    // Any count but 10 throws CvException "Invalid field count for ChanRec: <n>".
    explicit ChanRec(RWEStringCollection& values);
    virtual ~ChanRec();

    double checkChannel = 0;  // 0: an integer; its integer part is compared with the channel
    int channel = 0;          // 1
    int satCode = 0;          // 2: "SAT/DVCC Code" of an "amps" radio
    int dvcc = 0;             // 3: "SAT/DVCC Code" otherwise
    int transmitAntenna = 0;  // 4: "Transmit Ant"
    RWEString radioType;      // 5: "Radio Type"
    RWEString radioStatus;    // 6: "Radio Status"
    int vrg = 0;              // 7: voice radio group, for the "DCA Active" lookup
    int vrno = 0;             // 8: voice radio number, likewise
    int mpc = 0;              // 9: "MPC"
};

// A row of "chanass_kivarro" (16 values), read by the channel assignment report for a
// series 4 cell.
class ChanRecKivarro {
  public:
    // Any count but 16 throws CvException "Invalid field count for ChanRecKivarro: <n>".
    explicit ChanRecKivarro(RWEStringCollection& values);
    virtual ~ChanRecKivarro();

    int checkChannel = 0;     // 0: the channel is written when this equals it, else "...."
    int channel = 0;          // 1
    int satCode = 0;          // 2: "SAT/DVCC Code" of an analog radio
    int transmitAntenna = 0;  // 3: "Transmit Ant"
    int column5 = 0;          // 4 to 7: kept, written nowhere
    int column6 = 0;
    int column7 = 0;
    int column8 = 0;
    RWEString radioType;      // 8: "Radio Type"
    int mpc = 0;              // 9: "MPC"
    int column11 = 0;         // 10, 11: kept, written nowhere
    int column12 = 0;
    RWEString radioStatus;    // 12: "Radio Status"
    RWEString radioTypeCode;  // 13: "a" (any case) marks an analog radio
    int dvcc = 0;             // 14: "SAT/DVCC Code" otherwise
    RWEString dcaActive;      // 15: "DCA Active"
};
