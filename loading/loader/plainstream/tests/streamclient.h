// A parser-stream client that only names the input file.
#pragma once

#include "loader/loaderparser.h"

struct NamingClient : ParserStreamClient {
    explicit NamingClient(const char* file) : ParserStreamClient("L1"), file(file) {}
    RWEString getFilename() override { return file; }
    int inputWaitTimeout() override { return 0; }
    TableLoadData* tableLoadData() override { return nullptr; }
    void sayToLog(const char*) override {}
    int flushSayBuffer() override { return 0; }
    int logsAreAlarms() override { return 0; }
    int repeatLogMsg() override { return 0; }
    RWEString cvcDateFormat() override { return RWEString(); }
    int seekTo() override { return 0; }
    std::time_t seekTime() override { return 0; }

    RWEString file;
};
