// Gateway events and index key texts. An event built from received text renders and
// clones; a plain-text event's legacy form is its text. A key read from text by each kind
// of index reads back from its own text to an equal key.
#include <memory>

#include "fuzzinput.h"
#include "gwmodel/events.h"
#include "gwmodel/indexes.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"

namespace {

struct Indexes {
    CvPackage package{"P", nullptr};
    std::vector<CvPackageIndex*> all;
    Indexes() {
        package.addAttributeColumn("i", INT);
        package.addAttributeColumn("j", INT);
        package.addAttributeColumn("s", STRING);
        package.addAttributeColumn("d", DOUBLE);
        package.addAttributeColumn("u", UINT);
        const std::vector<std::vector<const char*>> fields = {
            {"i"}, {"s"}, {"d"}, {"u"}, {"i", "j"}, {"i", "s"}};
        int n = 0;
        for (const auto& f : fields) {
            CvPackageIndex* index =
                package.addIndex(RWEString("x") + RWEString(n), "", n % 2 ? "hashed" : "sorted");
            for (const char* name : f) index->addField(name);
            all.push_back(index);
            ++n;
        }
    }
};

void event(const RWEString& text) {
    std::unique_ptr<CvEvent> e(CvEvent::buildMessage(text));
    if (!e) return;
    RWEString xml, legacy;
    if (e->asString(xml, DataContent::XML)) std::unique_ptr<CvEvent>(CvEvent::buildMessage(xml));
    if (e->asString(legacy, CvLegacyFormat) &&
        CvMessage::decipherFormat(text) == CvLegacyFormat)
        fuzz::check(legacy == text, "a plain-text event's legacy form is its text");
    std::unique_ptr<CvMessage> copy(e->clone());
    fuzz::check(copy->isEqual(e.get()) && copy->hash() == e->hash(), "a clone equals its event");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string input = fuzz::text(data, size);
    const RWEString text(input.data(), input.size());
    event(text);

    static Indexes indexes;
    const RWEString keyText(fuzz::cstr(input).c_str());
    for (CvPackageIndex* index : indexes.all) {
        SmartPtr<CvKey> key;
        try {
            key = index->makeKeyFromString(keyText);
        } catch (const CvException&) {
            continue;
        }
        // A double prints with 14 digits, so its first text may read back to a neighbour;
        // from then on the text is fixed.
        if (key->kind() == CvKey::DoubleKind)
            key = index->makeKeyFromString(key->stringValue());
        SmartPtr<CvKey> back = index->makeKeyFromString(key->stringValue());
        fuzz::check(back->compareTo(key.get()) == 0 && back->hash() == key->hash() &&
                        back->stringValue() == key->stringValue(),
                    "a key reads back from its own text");
    }
    return 0;
}
