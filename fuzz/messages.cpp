// Gateway message builders over arbitrary received text: every kind's buildMessage answers
// a new message or null and never throws; whatever is built renders in every format
// without failing, a clone equals its original, and a legacy text that builds a message
// whose legacy rendering succeeds reads back to the same rendering; an XML rendering of
// plain text reads back to the same rendering too.
#include <memory>

#include "fuzzinput.h"
#include "gwmessages/messagekinds.h"

namespace {

// Printable ASCII, tabs and line feeds only.
bool plain(const RWEString& text) {
    for (size_t i = 0; i < text.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c > 0x7e) return false;
    }
    return true;
}

template <class K>
void exercise(const RWEString& text) {
    std::unique_ptr<K> message(K::buildMessage(text));
    if (!message) return;
    RWEString xml;
    if (message->asString(xml, DataContent::XML)) {
        // Control characters and bytes that are not UTF-8 do not survive XML; any other text
        // renders again exactly as it was read back.
        std::unique_ptr<K> reread(K::buildMessage(xml));
        RWEString xmlAgain;
        if (plain(xml))
            fuzz::check(reread && reread->asString(xmlAgain, DataContent::XML) && xmlAgain == xml,
                        "an XML rendering reads back to itself");
    }
    RWEString legacy, ffe;
    // NUL bytes count as word separators of the legacy texts, so only texts without them
    // read back word for word.
    if (message->asString(legacy, CvLegacyFormat) &&
        CvMessage::decipherFormat(text) == CvLegacyFormat && text.first('\0') == RW_NPOS) {
        std::unique_ptr<K> again(K::buildMessage(legacy));
        RWEString legacyAgain;
        fuzz::check(again && again->asString(legacyAgain, CvLegacyFormat) && legacyAgain == legacy,
                    "a legacy rendering reads back to itself");
    }
    fuzz::check(!message->asString(ffe, DataContent::FFE) && ffe.isNull(),
                "the form-file format is refused");
    std::unique_ptr<CvMessage> copy(message->clone());
    fuzz::check(copy->isEqual(message.get()) && copy->compareTo(message.get()) == 0 &&
                    copy->hash() == message->hash(),
                "a clone equals its original");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::text(data, size);
    const RWEString text(input.data(), input.size());
    exercise<CvMessageError>(text);
    exercise<CvHeartbeat>(text);
    exercise<CvConnectAccept>(text);
    exercise<CvConnectRequest>(text);
    exercise<CvMessageLog>(text);
    exercise<CvQueryRequest>(text);
    exercise<CvQueryResponse>(text);
    exercise<CvQueryError>(text);
    return 0;
}
