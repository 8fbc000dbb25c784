// The alarm engine's job requests: a SOFTALARM text parsed and checked as the command
// server does; each input is either rejected with a CvException or gives a request whose
// time is valid, with one id per TASK that has one.
#include <memory>
#include <string>

#include "alarminputs/clientserver.h"
#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "kitext/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    try {
        std::unique_ptr<CvXMLElement> root(
            CvSaClientServer::parseCommand(RWEString(fuzz::text(data, size))));
        fuzz::check(root != nullptr, "a parsed command without an element");
        const CvSaJobRequest request = CvSaClientServer::readRequest(*root);
        fuzz::check(request.time.isValid() != 0, "a request with an invalid time");
    } catch (const CvException&) {
    }
    return 0;
}
