#include "sysutil/formfileheader.h"

#include "username.h"

#include <istream>
#include <ostream>

namespace {

// The names of the header entry and its children, in this order.
const char* const kHeaderNames[] = {"formFileType", "formatVersion", "generatedByApplication",
                                    "originalOwner"};

RWEString effectiveLoginName() {
    RWEString name = sysutil::effectiveUserName();
    return name.isNull() ? RWEString("<noPWEntry>") : name;
}

}  // namespace

FormFileHeader::FormFileHeader(const char* productName, const char* fileType,
                               const char* formatVersion, const char* application,
                               const char* applicationVersion)
    : _valid(1) {
    _entry.name(kHeaderNames[0]);
    _entry.addvalue(productName);
    _entry.addvalue(fileType);
    _entry.newentry(kHeaderNames[1], formatVersion);
    _entry.newentry(kHeaderNames[2], application)->addvalue(applicationVersion);
    _entry.newentry(kHeaderNames[3], effectiveLoginName().data());
}

FormFileHeader::FormFileHeader(std::istream& is) {
    if (!is.good()) return;
    _entry.readStream(is);
    _valid = validate();
}

FormFileHeader::~FormFileHeader() = default;

int FormFileHeader::write(std::ostream& os) {
    _entry.write(os, "  ", 1);
    return os.good() ? 1 : 0;
}

RWEString FormFileHeader::valueOf(const char* child, int index) const {
    const FormFileEntry* e = &_entry;
    if (child) {
        e = nullptr;
        for (RWCollectable* c : _entry.entries()) {
            auto* candidate = static_cast<FormFileEntry*>(c);
            if (candidate->name() == child) {
                e = candidate;
                break;
            }
        }
    }
    if (!e || index >= e->numberOfStrings()) return RWEString();
    return RWEString(e->string(index));
}

RWEString FormFileHeader::productName() const {
    return valueOf(nullptr, 0);
}
RWEString FormFileHeader::fileType() const {
    return valueOf(nullptr, 1);
}
RWEString FormFileHeader::formatVersion() const {
    return valueOf(kHeaderNames[1], 0);
}
RWEString FormFileHeader::generatedByApplication() const {
    return valueOf(kHeaderNames[2], 0);
}
RWEString FormFileHeader::applicationVersion() const {
    return valueOf(kHeaderNames[2], 1);
}
RWEString FormFileHeader::originalOwner() const {
    return valueOf(kHeaderNames[3], 0);
}

int FormFileHeader::validate() const {
    if (_entry.name() != kHeaderNames[0] || _entry.numberOfStrings() != 2 ||
        _entry.numberOfNodes() != 3)
        return 0;
    for (int i = 1; i < 4; ++i) {
        bool found = false;
        for (RWCollectable* c : _entry.entries())
            found = found || static_cast<FormFileEntry*>(c)->name() == kHeaderNames[i];
        if (!found) return 0;
    }
    return 1;
}
