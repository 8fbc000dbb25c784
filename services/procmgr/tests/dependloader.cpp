// dependloader ADDRESS ROWS CONNECTIONS PREFIX [hold|again]: a loader's table of ROWS load
// dependencies, sent to the cvpm at ADDRESS on each of CONNECTIONS loader connections of this
// one process in turn, as the loader's "cvpm" action sends it (LoaderPMLink, PMDependTable,
// its rows in the loader's form); the keys PREFIX-<connection>-<row>, the hour 10 to 11 of
// 2024-03-15, source 3. Prints "connection N: OK" or "connection N: FAIL <reason>" for each,
// then "holding", and keeps its connections (the loads run) until it is ended.
// With "hold" (ROWS a multiple of the 10,000 rows of a batch) each table's ROWS rows go in
// batches that all announce more, and its last batch (one row more) is kept back: each connection
// prints "connection N: held" (or its FAIL), then "holding"; on SIGUSR1 each held table's last
// batch goes, its result is printed as above, then "holding" again.
// With "again" each connection then sends a second table of one row (key PREFIX-<connection>-again)
// and prints "connection N again: OK" or "connection N again: FAIL <reason>".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "loader/loadaction.h"
#include "pmlink/dependtable.h"

namespace {

void print(int connection, const std::string& result, const char* which = "") {
    std::printf("connection %d%s: %s\n", connection, which, result.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && (std::strcmp(argv[5], "hold") == 0 || std::strcmp(argv[5], "again") == 0))) {
        std::fprintf(stderr, "usage: dependloader ADDRESS ROWS CONNECTIONS PREFIX [hold|again]\n");
        return 2;
    }
    const std::string address = argv[1];
    const long rows = std::atol(argv[2]);
    const int connections = std::atoi(argv[3]);
    const std::string prefix = argv[4];
    const bool hold = argc == 6 && std::strcmp(argv[5], "hold") == 0;
    const bool again = argc == 6 && !hold;
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    sigprocmask(SIG_BLOCK, &go, nullptr);
    std::vector<std::unique_ptr<LoaderPMLink>> links;
    std::vector<std::unique_ptr<PMDependTable>> held(static_cast<size_t>(connections) + 1);
    for (int c = 1; c <= connections; ++c) {
        std::string result = hold ? "held" : "OK";
        try {
            links.push_back(std::make_unique<LoaderPMLink>(RWEString(address.c_str())));
            LoaderPMLink& link = *links.back();
            link.connect();
            link.sendFileName("MSC1.20240315100000.k9strip");
            auto table = std::make_unique<PMDependTable>(
                link, "RESPONSE", " Completed=\"\"",
                "\n <DATASET Separator=\"|\">\n<SCHEMA/>\n  <DATA>\n", "  </DATA>\n </DATASET>\n");
            const std::string stem = prefix + "-" + std::to_string(c) + "-";
            // Held: one row more, so that the batch of the last of the ROWS rows goes too.
            for (long i = 0; i < rows + (hold ? 1 : 0); ++i) {
                const std::string row = "   <OBJECT Class=\"pm_data_depend\" Id=\"" + std::to_string(i) +
                                        "\"><![CDATA[" + stem + std::to_string(i) +
                                        "|03/15/24 10|03/15/24 11|3]]></OBJECT>\n";
                table->add(RWEString(row.c_str()));
            }
            if (hold)
                held[static_cast<size_t>(c)] = std::move(table);
            else
                table->finish();
        } catch (const CvException& e) {
            result = "FAIL " + std::string(e.why());
        }
        print(c, result);
        if (again && links.size() == static_cast<size_t>(c)) {
            std::string second = "OK";
            try {
                PMDependTable table(*links.back(), "RESPONSE", " Completed=\"\"",
                                    "\n <DATASET Separator=\"|\">\n<SCHEMA/>\n  <DATA>\n", "  </DATA>\n </DATASET>\n");
                const std::string row = "   <OBJECT Class=\"pm_data_depend\" Id=\"0\"><![CDATA[" + prefix + "-" +
                                        std::to_string(c) + "-again|03/15/24 10|03/15/24 11|3]]></OBJECT>\n";
                table.add(RWEString(row.c_str()));
                table.finish();
            } catch (const CvException& e) {
                second = "FAIL " + std::string(e.why());
            }
            print(c, second, " again");
        }
    }
    std::printf("holding\n");
    std::fflush(stdout);
    if (hold) {
        int signal = 0;
        sigwait(&go, &signal);
        for (int c = 1; c <= connections; ++c) {
            if (!held[static_cast<size_t>(c)]) continue;
            std::string result = "OK";
            try {
                held[static_cast<size_t>(c)]->finish();
            } catch (const CvException& e) {
                result = "FAIL " + std::string(e.why());
            }
            print(c, result);
        }
        std::printf("holding\n");
        std::fflush(stdout);
    }
    for (;;) ::pause();
}
