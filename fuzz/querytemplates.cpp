// Query template files: a query file read into a fresh store, then a request (the part
// after the first NUL, as XML) resolved against it.
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "templstore/querystore.h"
#include "templstore/querytemplate.h"

namespace {
struct FreshStore : QueryStore {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32768) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\0', 2);
    fuzz::MemFile file(parts[0]);
    FreshStore store;
    (void)store.processQueryFile(file.path().c_str());
    std::unique_ptr<CvXMLElement> request(CvXMLio::elementFromString(RWEString(parts[1])));
    if (!request) return 0;
    CvQueryTemplateList out;
    try {
        (void)store.getQueryTemplates(*request, out);
    } catch (const CvException&) {
    }
    out.clearAndDestroy();
    return 0;
}
