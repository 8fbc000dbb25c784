// Reads its input through the loader's plain stream and prints every token with the
// stream's attached() answer after taking it, then "end <attached>".
// Usage: streamprobe <name>   ("-" or "" reads standard input)
#include <cstdio>
#include <memory>

#include "loader/tokenparserstream.h"
#include "streamclient.h"
#include "sysutil/filecracker.h"

int main(int argc, char** argv) {
    NamingClient client(argc > 1 ? argv[1] : "");
    std::unique_ptr<ParserStream> stream(makeParserStream(client));
    if (!stream->attach()) {
        std::printf("not attached\n");
        return 1;
    }
    auto* cracker = static_cast<FileCracker*>(stream->cracker());
    while (stream->attached()) {
        RWEString token;
        const auto st = cracker->nextField(token);
        if (st == FileCracker::GotField) {
            std::printf("token %s attached %d\n", token.data(), stream->attached());
            std::fflush(stdout);
        } else if (st == FileCracker::EndOfLine) {
            cracker->nextLine();
        } else if (st == FileCracker::EndOfData) {
            break;
        }
    }
    std::printf("end %d\n", stream->attached());
    return 0;
}
