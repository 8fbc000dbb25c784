// Writing form files: the text layout, the editor footer and the referenced files.
#include <ostream>
#include <sstream>

#include "formfile_io.h"
#include "sysutil/formfile.h"

class FormFileWriter {
  public:
    // With `inlineReferences`, the children of sub-file references are written in place
    // (the string form); otherwise they are left to the referenced file.
    static void write(std::ostream& os, FormFileEntry& e, int level, const char* indent,
                      bool inlineReferences) {
        const bool lines = *indent != '\0';
        os << '(';
        FormFileEntry::writeString(os, e._name, 0);
        for (RWCollectable* v : e._strings)
            FormFileEntry::writeString(os, *static_cast<RWCollectableString*>(v), 1);
        if (!e._entries.isEmpty() && (inlineReferences || !e.isASubFile())) {
            if (lines) os << std::endl;
            for (RWCollectable* c : e._entries) {
                if (lines)
                    FormFileEntry::indent(os, level + 1, indent);
                else
                    os << ' ';
                if (inlineReferences)
                    write(os, *static_cast<FormFileEntry*>(c), level + 1, indent, true);
                else
                    static_cast<FormFileEntry*>(c)->shallowWrite(os, level + 1, indent);
            }
            if (lines) FormFileEntry::indent(os, level, indent);
        }
        os << ')';
        if (lines) os << '\n';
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

void FormFileEntry::writeSubFile(const char* indent) {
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
    for (RWCollectable* c : _entries) static_cast<FormFileEntry*>(c)->writeSubFile(indent);
}

std::ostream& operator<<(std::ostream& os, FormFileEntry& entry) {
    entry.write(os, "  ", 1);
    return os;
}
