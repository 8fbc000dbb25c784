#include "loader/exitcodes.h"

namespace {

const char* const performTexts[] = {
    "PerformExitOK",         "PerformFailedInConfig", "PerformUnrecognisedArgument",
    "PerformBadArgs",        "PerformBadGateway",     "PerformKilledBySignal",
    "PerformBadLogFile",     "PerformGeneralFailure", "PerformBadFileType"};

const char* const loaderTexts[] = {"LoaderFailedToExec",   "LoaderFailedInConfig",
                                   "LoaderFailedInParse",  "LoaderFailedInSql",
                                   "LoaderFailedInCommit", "LoaderGenericFailure"};

constexpr int performCount = sizeof performTexts / sizeof performTexts[0];
constexpr int loaderCount = sizeof loaderTexts / sizeof loaderTexts[0];

}  // namespace

RWEString performErrorCodeText(int code) {
    if (code < 0 || code >= performCount) return "Program Error! PerformErrorCode out of range.";
    return performTexts[code];
}

RWEString loaderReturnCodeText(int code) {
    if (code >= LoaderFailedToExec && code < LoaderFailedToExec + loaderCount)
        return loaderTexts[code - LoaderFailedToExec];
    return performErrorCodeText(code);
}
