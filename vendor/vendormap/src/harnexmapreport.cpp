#include "vendormap/harnexmapreport.h"

#include <map>
#include <mutex>

namespace {

struct Entry {
    HarnexMapReport::LAFType type = HarnexMapReport::noLAF;
    int perInstance = 0;
};

struct Table {
    std::mutex mutex;
    std::map<int, Entry> entries;
};

Table& table() {
    // Never destroyed: a report may still ask while the process ends.
    static Table* t = new Table;
    return *t;
}

Entry lookup(int templateId) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.entries.find(templateId);
    return it == t.entries.end() ? Entry{} : it->second;
}

}  // namespace

HarnexMapReport::LAFType HarnexMapReport::getLAFType(int templateId) { return lookup(templateId).type; }

int HarnexMapReport::selectVLAF(int templateId) { return lookup(templateId).perInstance; }

void HarnexMapReport::registerTemplate(int templateId, LAFType type, int perInstance) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries[templateId] = Entry{type, perInstance};
}

void HarnexMapReport::unregisterTemplate(int templateId) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries.erase(templateId);
}
