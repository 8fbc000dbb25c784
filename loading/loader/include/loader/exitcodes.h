// The exit codes of the loader-family programs and their texts. Every place that prints or
// stores such a code (the commander's log, the file-load event's message) uses these texts.
#pragma once

#include "kitext/rwestring.h"

// Codes 0 to 8: the shared program environment.
enum PerformErrorCode {
    PerformExitOK = 0,
    PerformFailedInConfig = 1,
    PerformUnrecognisedArgument = 2,
    PerformBadArgs = 3,
    PerformBadGateway = 4,
    PerformKilledBySignal = 5,
    PerformBadLogFile = 6,
    PerformGeneralFailure = 7,
    PerformBadFileType = 8
};

// Codes 9 to 14: added by the loader.
enum LoaderReturnCode {
    LoaderFailedToExec = 9,
    LoaderFailedInConfig = 10,
    LoaderFailedInParse = 11,
    LoaderFailedInSql = 12,
    LoaderFailedInCommit = 13,
    LoaderGenericFailure = 14
};

// The text of 0 to 8; "Program Error! PerformErrorCode out of range." for any other code.
RWEString performErrorCodeText(int code);
// The text of 9 to 14; any other code as performErrorCodeText.
RWEString loaderReturnCodeText(int code);
