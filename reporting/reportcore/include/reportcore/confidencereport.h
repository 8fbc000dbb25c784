// ConfidenceReport: the confidence report of a run; so far its confidence factor.
#pragma once

class ConfidenceReport {
  public:
    // The share of passed rows: passed / (passed + rejected). 0/0 is not a number.
    static double calculateConfidenceFactor(double passed, double rejected);
};
