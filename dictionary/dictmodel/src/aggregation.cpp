#include "dictmodel/aggregation.h"

#include <cstring>

namespace {

// Rows are the time function, columns the element function, both in the order A S Q M N.
constexpr char kFunctions[] = "ASQMN";
constexpr char kCodes[5][6] = {"AFGRT", "JSKIB", "VQCHL", "EDOMP", "YWZXN"};

// The row and column of a valid code; false for any other value.
bool locate(PRAggregationType code, int& row, int& column) {
    for (row = 0; row < 5; ++row) {
        const char* at = std::strchr(kCodes[row], code);
        if (at && code) {
            column = static_cast<int>(at - kCodes[row]);
            return true;
        }
    }
    return false;
}

}  // namespace

PRAggregationFunction timeFunction(PRAggregationType code) {
    int row = 0, column = 0;
    return locate(code, row, column) ? static_cast<PRAggregationFunction>(kFunctions[row])
                                     : static_cast<PRAggregationFunction>(code);
}

PRAggregationFunction elementFunction(PRAggregationType code) {
    int row = 0, column = 0;
    return locate(code, row, column) ? static_cast<PRAggregationFunction>(kFunctions[column])
                                     : static_cast<PRAggregationFunction>(code);
}

bool isValidAggregation(PRAggregationType code) { return code >= 'A' && code <= 'Z' && code != 'U'; }

bool isSimpleAggregation(PRAggregationType code) {
    return code == 'A' || code == 'C' || code == 'M' || code == 'N' || code == 'S';
}

bool isComplexAggregation(PRAggregationType code) { return isValidAggregation(code) && !isSimpleAggregation(code); }

RWEString aggregationString(PRAggregationType code) {
    const char text[2] = {static_cast<char>(code), '\0'};
    return RWEString(text, 1);
}
