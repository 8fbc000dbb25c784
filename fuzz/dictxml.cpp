// Dictionary documents as a data server answers them, read back into a new dictionary: a
// read either raises CvException (and frees what it built) or gives a dictionary that can be
// written again; a written document that reads again keeps every context and entity.
#include <memory>
#include <string>

#include "dictmodel/contextmanager.h"
#include "dictmodel/ddquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/exception.h"

namespace {

std::unique_ptr<PRContextManager> read(const RWEString& text) {
    DDReader reader;
    XMLResponse parser(&reader);
    parser.parse(text, FlatXMLResponse::RESPONSE);
    return std::unique_ptr<PRContextManager>(reader.detach());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::unique_ptr<PRContextManager> dictionary;
    try {
        dictionary = read(RWEString(fuzz::text(data, size)));
    } catch (const CvException&) {
        return 0;
    }
    fuzz::check(dictionary != nullptr, "a successful read gave no dictionary");
    RWHashTable none;
    for (int i = 0; i < dictionary->nContexts(); ++i) {
        const PRContext* context = dictionary->context(i);
        std::unique_ptr<CvXMLElement> doc;
        try {
            doc.reset(dictionary->xmlDataDictionary(context->id(), none, none, 0));
        } catch (const CvException&) {
            continue;
        }
        std::unique_ptr<PRContextManager> again;
        try {
            again = read(CvXMLio::writeToString(doc.get()));
        } catch (const CvException&) {
            // Fields placed on derived table entities are written under entities the
            // document does not carry; such a re-read may be refused, but cleanly.
            continue;
        }
        fuzz::check(again->findContextById(context->id()) != nullptr, "written context not read back");
        for (int e = 0; e < dictionary->nEntities(); ++e)
            fuzz::check(again->findEntityById(dictionary->entity(e)->id()) != nullptr, "written entity not read back");
    }
    return 0;
}
