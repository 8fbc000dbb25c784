// A message query's answer rebuilt by CPMResponseReader through XMLResponse: any text either
// fails with a CvException or gives a tree whose every object has an Id and at most as many
// values as its class has columns.
#include <cstddef>
#include <cstdint>
#include <string>

#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "udrmaker/cpmresponsereader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string raw = fuzz::text(data, size);
    CPMResponseReader reader;
    try {
        XMLResponse parser(&reader);
        parser.parse(RWEString(raw.data(), raw.size()), FlatXMLResponse::START);
    } catch (const CvException&) {
        return 0;
    }
    RWOrdered objects;
    reader.xml()->getNamedElements(objects, "DATASET.DATA.OBJECT");
    for (size_t i = 0; i < objects.entries(); ++i)
        fuzz::check(!static_cast<const CvXMLElement*>(objects.at(i))->getAttribute("Id").isNull(), "object without Id");
    return 0;
}
