// dependloader ADDRESS ROWS CONNECTIONS PREFIX: a loader's table of ROWS load dependencies,
// sent to the cvpm at ADDRESS on each of CONNECTIONS loader connections of this one process
// in turn, as the loader's "cvpm" action sends it (LoaderPMLink, PMDependTable, its rows in
// the loader's form); the keys PREFIX-<connection>-<row>, the hour 10 to 11 of 2024-03-15,
// source 3. Prints "connection N: OK" or "connection N: FAIL <reason>" for each, then
// "holding", and keeps its connections (the loads run) until it is ended.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "loader/loadaction.h"
#include "pmlink/dependtable.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: dependloader ADDRESS ROWS CONNECTIONS PREFIX\n");
        return 2;
    }
    const std::string address = argv[1];
    const long rows = std::atol(argv[2]);
    const int connections = std::atoi(argv[3]);
    const std::string prefix = argv[4];
    std::vector<std::unique_ptr<LoaderPMLink>> links;
    for (int c = 1; c <= connections; ++c) {
        std::string result = "OK";
        try {
            links.push_back(std::make_unique<LoaderPMLink>(RWEString(address.c_str())));
            LoaderPMLink& link = *links.back();
            link.connect();
            link.sendFileName("MSC1.20240315100000.k9strip");
            PMDependTable table(link, "RESPONSE", " Completed=\"\"",
                                "\n <DATASET Separator=\"|\">\n<SCHEMA/>\n  <DATA>\n",
                                "  </DATA>\n </DATASET>\n");
            const std::string stem = prefix + "-" + std::to_string(c) + "-";
            for (long i = 0; i < rows; ++i) {
                const std::string row = "   <OBJECT Class=\"pm_data_depend\" Id=\"" + std::to_string(i) +
                                        "\"><![CDATA[" + stem + std::to_string(i) +
                                        "|03/15/24 10|03/15/24 11|3]]></OBJECT>\n";
                table.add(RWEString(row.c_str()));
            }
            table.finish();
        } catch (const CvException& e) {
            result = "FAIL " + std::string(e.why());
        }
        std::printf("connection %d: %s\n", c, result.c_str());
        std::fflush(stdout);
    }
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
