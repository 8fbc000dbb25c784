// The old gateway's package data: a package made from template text reads records from a
// stream (with and without a header entry, in text and numeric date form) and from data
// lines, merges them with the update modes, and writes them back. The input is the
// template text, a 0x01 byte, one mode byte, then the data. Checks that the sorted list
// and the id index agree and that what is written reads back as the same objects.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>

#include "fuzzinput.h"
#include "oldgateway/asciirepository.h"
#include "oldgateway/attdictionary.h"
#include "oldgateway/attributefactory.h"

namespace {

const bool pinned = [] {
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

void checkIndexes(AttributeFactory& p) {
    p.endOfDictionaryBuild();
    fuzz::check(p.nFilterables() == p.heldObjects(), "the sorted list shows every held object");
    const auto& all = p.objects();
    for (size_t i = 1; i < all.size(); ++i)
        fuzz::check(all[i - 1]->compareTo(all[i]) < 0, "the sorted list is in id order");
}

std::string written(AttributeFactory& p) {
    std::ostringstream out;
    Repository w(0);
    w.preWrite(&out);
    for (AttributeDictionary* o : p.objects()) {
        o->setCreated(true);
        o->valuesIntoRepository(w, 0);
    }
    w.postWrite();
    return out.str();
}

size_t longestLine(const std::string& text) {
    size_t longest = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    return longest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\x01', 2);
    if (parts[1].empty()) return 0;
    const unsigned mode = static_cast<unsigned char>(parts[1][0]);
    const std::string input = parts[1].substr(1);
    std::ostringstream errors;
    RWETokenizer tokens{RWCString(fuzz::cstr(parts[0]).c_str())};
    AttributeFactory p(tokens, errors);
    if (p.entries() > 64) return 0;

    // A full read from a caller's stream.
    {
        Repository r(0);
        r.serverRepository(mode & 1);
        std::istringstream in(input);
        r.preRead(&in);
        p.read(r, "");
        r.postRead();
    }
    checkIndexes(p);
    // Objects that carry no dates or times (whose text form does not read back) are
    // written and read again as the same ids; a NOREAD or NOWRITE column leaves the
    // written lines short of the template.
    const AttributeDef* id = p.idAttributeDef();
    bool plain = id && id->type() == ATT_TYPE_STRING;
    for (size_t i = 0; i < p.entries(); ++i) {
        const AttributeDefType t = p[i]->type();
        if (t == ATT_TYPE_DATE || t == ATT_TYPE_TIME || t == ATT_TYPE_FLOAT || p[i]->noReadApplies() ||
            p[i]->noWriteApplies())
            plain = false;
    }
    const std::string text = plain && !(mode & 1) ? written(p) : std::string();
    // Empty records and records starting with '#' are skipped when read.
    // Lines beyond the reader's limit are refused (a long relation list can make one).
    if (!text.empty() && text[0] != '#' && text[0] != '\n' && text.find("\n#") == std::string::npos &&
        text.find("\n\n") == std::string::npos && longestLine(text) <= AsciiRepository::maxLineLength) {
        AttributeFactory again(p);
        Repository r(0);
        std::istringstream in(text);
        r.preRead(&in);
        again.read(r, "");
        r.postRead();
        checkIndexes(again);
        fuzz::check(again.heldObjects() == p.heldObjects(), "written objects read back");
    }

    // An update from a stream that may open with a header entry.
    {
        Repository r(1);
        std::istringstream in(input);
        r.preRead(&in);
        DictionaryList adds, deletes, updates;
        if (mode & 2)
            p.readToUpdateAll(r, adds, deletes, updates);
        else
            p.readToUpdateAndAdd(r, adds, updates);
        r.postRead();
    }
    checkIndexes(p);

    // Data lines one by one.
    std::istringstream lines(input);
    std::string line;
    int n = 0;
    while (std::getline(lines, line) && n++ < 64) {
        RWEString text(line.data(), line.size());
        DictionaryRef o(p.create(p, text));
        if (o->isValid()) p.insert(o.get());
    }
    checkIndexes(p);
    return 0;
}
