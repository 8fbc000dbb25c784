// Aggregation codes of dictionary fields: one letter standing for a pair of a time function
// and an element function, each one of average, sum, maximum, minimum or none.
#pragma once

#include "kitext/rwestring.h"

// The 25 letters A-Z without U are the valid codes; U stands for no valid code; a and d are
// time-only functions that pass through unchanged.
enum PRAggregationType : char {
    PRAggA = 'A', PRAggB = 'B', PRAggC = 'C', PRAggD = 'D', PRAggE = 'E', PRAggF = 'F',
    PRAggG = 'G', PRAggH = 'H', PRAggI = 'I', PRAggJ = 'J', PRAggK = 'K', PRAggL = 'L',
    PRAggM = 'M', PRAggN = 'N', PRAggO = 'O', PRAggP = 'P', PRAggQ = 'Q', PRAggR = 'R',
    PRAggS = 'S', PRAggT = 'T', PRAggU = 'U', PRAggV = 'V', PRAggW = 'W', PRAggX = 'X',
    PRAggY = 'Y', PRAggZ = 'Z', PRAgga = 'a', PRAggd = 'd'
};

// A for average, S sum, Q maximum, M minimum, N none; a and d are time-only (average and
// standard deviation of raw counters).
enum PRAggregationFunction : char {
    PRAggAverage = 'A',
    PRAggSum = 'S',
    PRAggMaximum = 'Q',
    PRAggMinimum = 'M',
    PRAggNone = 'N',
    PRAggRawAverage = 'a',
    PRAggStdDev = 'd'
};

PRAggregationFunction timeFunction(PRAggregationType code);
PRAggregationFunction elementFunction(PRAggregationType code);
bool isValidAggregation(PRAggregationType code);
// The codes whose two functions are equal: A, C, M, N, S.
bool isSimpleAggregation(PRAggregationType code);
bool isComplexAggregation(PRAggregationType code);
// The code's letter.
RWEString aggregationString(PRAggregationType code);
