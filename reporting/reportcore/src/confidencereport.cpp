#include "reportcore/confidencereport.h"

double ConfidenceReport::calculateConfidenceFactor(double passed, double rejected) {
    const double total = passed + rejected;
    return passed / total;
}
