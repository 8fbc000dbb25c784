// Writing form files: the text layout, the editor footer and the referenced files.
#include <ostream>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "formfile_io.h"
#include "sysutil/formfile.h"

class FormFileWriter {
  public:
    // With `inlineReferences`, the children of sub-file references are written in place
    // (the string form); otherwise they are left to the referenced file. The walk keeps
    // its open entries on a list of its own, so any depth is safe; a child of a derived
    // type writes itself through its own shallowWrite.
    static void write(std::ostream& os, FormFileEntry& top, int level, const char* indent,
                      bool inlineReferences) {
        const bool lines = *indent != '\0';
        struct Open {
            FormFileEntry* entry;
            int level;
            size_t next;    // the next child to write
            bool children;  // its children are written here
        };
        std::vector<Open> open;
        auto start = [&](FormFileEntry& e, int at) {
            os << '(';
            FormFileEntry::writeString(os, e._name, 0);
            for (RWCollectable* v : e._strings)
                FormFileEntry::writeString(os, *static_cast<RWCollectableString*>(v), 1);
            const bool children = !e._entries.isEmpty() && (inlineReferences || !e.isASubFile());
            if (children && lines) os << std::endl;
            open.push_back({&e, at, 0, children});
        };
        start(top, level);
        while (!open.empty()) {
            Open& o = open.back();
            if (!o.children || o.next >= o.entry->_entries.entries()) {
                if (o.children && lines) FormFileEntry::indent(os, o.level, indent);
                os << ')';
                if (lines) os << '\n';
                open.pop_back();
                continue;
            }
            auto* child = static_cast<FormFileEntry*>(o.entry->_entries.at(o.next++));
            const int at = o.level + 1;
            if (lines)
                FormFileEntry::indent(os, at, indent);
            else
                os << ' ';
            if (!inlineReferences && typeid(*child) != typeid(FormFileEntry))
                child->shallowWrite(os, at, indent);
            else
                start(*child, at);
        }
    }
};

void FormFileEntry::writeString(std::ostream& os, const RWCString& text, int leadingBlank) {
    if (leadingBlank) os << ' ';
    const std::string& s = text.str();
    // Besides the characters that end or start tokens, a leading carriage return,
    // vertical tab or form feed is quoted, since the reader skips them between tokens.
    const bool plain = !s.empty() && s.find_first_of("\\ #\t\n\"()") == std::string::npos &&
                       s[0] != '\r' && s[0] != '\v' && s[0] != '\f';
    if (plain) {
        os << s;
        return;
    }
    os << '"';
    for (char c : s) {
        if (c == '"' || c == '\\') os << '\\';
        os << c;
    }
    os << '"';
}

void FormFileEntry::writeString(std::ostream& os, const char* text, int leadingBlank) {
    writeString(os, RWCString(text), leadingBlank);
}

void FormFileEntry::indent(std::ostream& os, int n, const char* text) {
    for (int i = 0; i < n; ++i) os << text;
}

void FormFileEntry::shallowWrite(std::ostream& os, int level, const char* indent) {
    FormFileWriter::write(os, *this, level, indent ? indent : "", false);
}

void FormFileEntry::write(std::ostream& os, int level, const char* indent) {
    shallowWrite(os, level, indent);
    for (RWCollectable* c : _entries) static_cast<FormFileEntry*>(c)->writeSubFile(indent);
}

void FormFileEntry::write(std::ostream& os, const char* indent, int trailer) {
    write(os, 0, indent);
    if (trailer && indent && *indent)
        os << "# Local Variables:\n# mode: formfile\n# End:" << std::endl;
}

RWEString FormFileEntry::writeToString(const char* indent) {
    std::ostringstream os;
    FormFileWriter::write(os, *this, 0, indent ? indent : "", true);
    return RWEString(os.str());
}

void FormFileEntry::writeOwnSubFile(const char* indent) {
    if (isASubFile()) {
        const RWCString& path = string(1);
        const RWCString from = ". Referenced from: " + _name + ".\n";
        if (_entries.entries() > 1) {
            formfile::report(RWEString::format("Error. Referenced form file %s receives %zu "
                                               "entries; reading it back takes only the first",
                                               path.data(), _entries.entries()) +
                             from);
        }
        std::ostringstream text;
        for (RWCollectable* c : _entries)
            static_cast<FormFileEntry*>(c)->shallowWrite(text, 0, indent);
        if (!formfile::replaceFile(path.data(), text.str()))
            formfile::report("Error. Unable to write to referenced form file: " + path + from);
    }
}

void FormFileEntry::writeSubFile(const char* indent) {
    // This entry, then its subtree in order, walked on a list of its own.
    std::vector<FormFileEntry*> pending{this};
    while (!pending.empty()) {
        FormFileEntry* e = pending.back();
        pending.pop_back();
        e->writeOwnSubFile(indent);
        for (size_t i = e->_entries.entries(); i-- > 0;)
            pending.push_back(static_cast<FormFileEntry*>(e->_entries.at(i)));
    }
}

std::ostream& operator<<(std::ostream& os, FormFileEntry& entry) {
    entry.write(os, "  ", 1);
    return os;
}
