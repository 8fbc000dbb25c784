#include "loader/exitcodes.h"

#include <gtest/gtest.h>

TEST(ExitCodes, EveryCodeHasItsTextAndOthersAreOutOfRange) {
    const char* const texts[] = {
        "PerformExitOK",        "PerformFailedInConfig", "PerformUnrecognisedArgument",
        "PerformBadArgs",       "PerformBadGateway",     "PerformKilledBySignal",
        "PerformBadLogFile",    "PerformGeneralFailure", "PerformBadFileType",
        "LoaderFailedToExec",   "LoaderFailedInConfig",  "LoaderFailedInParse",
        "LoaderFailedInSql",    "LoaderFailedInCommit",  "LoaderGenericFailure"};
    for (int code = 0; code <= 14; ++code)
        EXPECT_EQ(loaderReturnCodeText(code), texts[code]) << code;
    for (int code = 0; code <= 8; ++code)
        EXPECT_EQ(performErrorCodeText(code), texts[code]) << code;

    const RWEString outOfRange = "Program Error! PerformErrorCode out of range.";
    for (int code : {15, -1, 1000})
        EXPECT_EQ(loaderReturnCodeText(code), outOfRange) << code;
    for (int code : {9, 14, -1})
        EXPECT_EQ(performErrorCodeText(code), outOfRange) << code;
    EXPECT_EQ(int(PerformKilledBySignal), 5);
    EXPECT_EQ(int(LoaderGenericFailure), 14);
}
