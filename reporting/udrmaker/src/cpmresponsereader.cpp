// The message answer rebuilt for the report output.
#include "udrmaker/cpmresponsereader.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "domtree/xmlelement.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "tracelog/trace.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CPM_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#else
#define CPM_POISON(p, n) ((void)(p), (void)(n))
#endif

// Memory for the object elements and their texts, taken in large blocks and released with
// the reader: answers of a million objects would otherwise make two of each object's
// allocations one by one (and free them one by one). A node deleted before the reader
// gives nothing back.
class CPMNodeArena {
  public:
    CPMNodeArena() = default;
    CPMNodeArena(const CPMNodeArena&) = delete;
    CPMNodeArena& operator=(const CPMNodeArena&) = delete;

    void* take(std::size_t size) {
        size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
        if (size > _left) grow(size);
        void* p = _next;
        _next += size;
        _left -= size;
        return p;
    }

  private:
    static constexpr std::size_t kBlock = std::size_t(1) << 20;
    void grow(std::size_t size) {
        const std::size_t n = std::max(size, kBlock);
        _blocks.emplace_back(new char[n]);
        _next = _blocks.back().get();
        _left = n;
    }

    std::vector<std::unique_ptr<char[]>> _blocks;
    char* _next = nullptr;
    std::size_t _left = 0;
};

namespace {

// An OBJECT element and its text in the arena. They stay the classes they derive from for
// the tree (isA, node type, copies); only their memory is the arena's.
template <class Node>
class InArena final : public Node {
  public:
    using Node::Node;
    static void* operator new(std::size_t size, CPMNodeArena& arena) { return arena.take(size); }
    // The constructor failed: the memory stays the arena's.
    static void operator delete(void* p, CPMNodeArena&) { CPM_POISON(p, sizeof(InArena)); }
    static void operator delete(void* p, std::size_t size) { CPM_POISON(p, size); }
};
using ArenaElement = InArena<CvXMLElement>;
using ArenaText = InArena<CvXMLCharacterData>;

bool tracing() {
    static const bool on = std::getenv("CPMResponseReader") != nullptr;
    return on;
}

void trace(const char* function, const RWEString& text) {
    if (tracing()) CvTraceStatic::output(function, text.data());
}

// A 2-character field as a decimal integer (blanks, a sign, the leading digits; none: 0).
int field(const std::string& value, size_t at) {
    const char pair[3] = {value[at], value[at + 1], '\0'};
    return rwLeadingInt(pair);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY/MM/DD hh:mm:00" of ten digits YYMMDDhhmm, written without printf (the common form;
// anything else takes the general path).
bool appendDigitTime(const std::string& value, std::string& out) {
    for (char c : value)
        if (!digit(c)) return false;
    const int yy = (value[0] - '0') * 10 + (value[1] - '0');
    const char* century = yy < 69 ? "20" : "19";
    char text[19] = {century[0], century[1], value[0], value[1], '/', value[2], value[3], '/', value[4],
                     value[5],   ' ',        value[6], value[7], ':', value[8], value[9], ':', '0',      '0'};
    out.append(text, sizeof text);
    return true;
}

// One value in the reader's form: converted when it is a time string, a "|" inside it as DEL.
void appendValue(const CPMClassAttribute& attribute, std::string& value, std::string& out) {
    const bool timeString = attribute.timeString() && value.size() == 10;
    if (timeString && appendDigitTime(value, out)) return;
    if (!timeString) {
        const size_t at = out.size();
        out += value;
        std::replace(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), '|', '\x7f');
        return;
    }
    std::replace(value.begin(), value.end(), '|', '\x7f');
    attribute.appendProcessed(value, out);
}

// The names of the object element and its attributes, made once.
const RWEString& objectName() {
    static const RWEString name("OBJECT");
    return name;
}
const RWEString& className() {
    static const RWEString name("Class");
    return name;
}
const RWEString& idName() {
    static const RWEString name("Id");
    return name;
}
const RWEString& parentName() {
    static const RWEString name("PARENT");
    return name;
}

}  // namespace

// ------------------------------------------------------------------ CPMClassAttribute

CPMClassAttribute::CPMClassAttribute(const RWEString& name)
    : _name(name), _timeString(name.compareTo("TIMSTRIN", RWCString::ignoreCase) == 0) {}

void CPMClassAttribute::appendProcessed(const std::string& value, std::string& out) const {
    if (!_timeString || value.size() != 10) {
        out += value;
        return;
    }
    int year = field(value, 0);
    if (year < 69)
        year += 2000;
    else if (year < 100)
        year += 1900;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:00", year, field(value, 2),
                                field(value, 4), field(value, 6), field(value, 8));
    out.append(text, static_cast<size_t>(std::max(0, std::min(n, static_cast<int>(sizeof text) - 1))));
}

RWEString CPMClassAttribute::process(const RWEString& value) const {
    std::string out;
    appendProcessed(value.str(), out);
    return RWEString(out.data(), out.size());
}

// ------------------------------------------------------------------ CPMClass

CPMClass::CPMClass(const RWEString& name) : _name(name) {}

void CPMClass::addAttribute(const RWEString& name) { _attributes.emplace_back(name); }

RWEString CPMClass::process(const RWEString& value, int index) const { return attribute(index).process(value); }

// ------------------------------------------------------------------ CPMResponseReader

CPMResponseReader::CPMResponseReader()
    : _arena(std::make_unique<CPMNodeArena>()), _root(std::make_unique<CvXMLElement>(nullptr, "RESPONSE")) {
    _stack.reserve(8);
    _classes.reserve(64);
    _stack.push_back(_root.get());
    push("DATASET")->setAttribute("Separator", "|", 0);
    push("SCHEMA");
}

CPMResponseReader::~CPMResponseReader() = default;

CvXMLElement* CPMResponseReader::push(const RWEString& name) {
    CvXMLElement* top = topOfStack();
    CvXMLElement* element = top->appendElement(name);
    _stack.push_back(element);
    if (tracing()) trace("CPMResponseReader::push()", top->getNodeName() + "." + name);
    return element;
}

CvXMLElement* CPMResponseReader::pop() {
    if (_stack.size() <= 1) throw CvException("CPMResponseReader::pop(). Removing last item is illegal.");
    CvXMLElement* element = _stack.back();
    _stack.pop_back();
    if (tracing()) trace("CPMResponseReader::pop()", element->getNodeName());
    return element;
}

void CPMResponseReader::addClass(const RWEString& name) {
    if (topOfStack()->getNodeName() == "CLASS") pop();
    push("CLASS")->setAttribute("Name", name, 0);
    addId();
    auto cls = std::make_unique<CPMClass>(name);
    _current = cls.get();
    const auto at = std::upper_bound(_classes.begin(), _classes.end(), name,
                                     [](const RWEString& n, const std::unique_ptr<CPMClass>& c) {
                                         return n.str() < c->nameRef().str();
                                     });
    _classes.insert(at, std::move(cls));
    if (tracing()) trace("CPMResponseReader::addClass()", "CLASS " + name);
}

void CPMResponseReader::addAttribute(const RWEString& name, const RWEString& type) {
    CvXMLElement* member = push("DATAMEMBER");
    member->setAttribute("Type", name.compareTo("TIMSTRIN", RWCString::ignoreCase) == 0 ? RWEString("TIME") : type, 0);
    member->setAttribute("Name", name, 0);
    requireCurrent(name).addAttribute(name);
    if (tracing()) trace("CPMResponseReader::addAttribute()", "DATAMEMBER " + name + " (" + type + ")");
    pop();
}

void CPMResponseReader::addId() {
    push("ID")->setAttribute("Type", "STRING", 0);
    pop();
}

void CPMResponseReader::addParent() {
    push("PARENT")->setAttribute("Type", "STRING", 0);
    pop();
}

void CPMResponseReader::addRelation(const RWEString&, const RWEString&, const RWEString&, const RWEString&,
                                    const RWEString&) {
    push("RELATIONDEF")->setAttribute("Type", "STRING", 0);
    pop();
}

void CPMResponseReader::openClass(const RWEString& name, int) {
    if (topOfStack()->getNodeName() == "CLASS") {
        pop();
        pop();
        push("DATA");
    }
    const auto at = std::lower_bound(_classes.begin(), _classes.end(), name,
                                     [](const std::unique_ptr<CPMClass>& c, const RWEString& n) {
                                         return c->nameRef().str() < n.str();
                                     });
    _current = at != _classes.end() && (*at)->nameRef() == name ? at->get() : nullptr;
    if (!_current) throw CvException("CPMResponseReader: class not declared in schema: " + name);
    if (tracing()) trace("CPMResponseReader::openClass()", "OPEN " + _current->nameRef());
}

void CPMResponseReader::closeClass(const RWEString& name) {
    if (tracing()) trace("CPMResponseReader::closeClass()", "CLOSE " + (_current ? _current->nameRef() : name));
    _current = nullptr;
}

CPMClass& CPMResponseReader::requireCurrent(const RWEString& name) const {
    if (!_current) throw CvException("CPMResponseReader: class not declared in schema: " + name);
    return *_current;
}

CvXMLElement* CPMResponseReader::beginObject(const RWEString& id, const RWEString& parent) {
    if (!_current) requireCurrent(RWEString());
    CvXMLElement* data = topOfStack();
    if (tracing()) trace("CPMResponseReader::push()", data->getNodeName() + "." + objectName());
    // The element's own growth adds a bounded step, which makes a long DATA list quadratic
    // to build: its room is doubled here instead.
    if (data != _roomOf || _room == 0) {
        _room = std::max(static_cast<size_t>(data->getChildCount()), static_cast<size_t>(1024));
        data->setChildNodeCapacity(static_cast<unsigned>(std::min(_room, static_cast<size_t>(1) << 30)));
        _roomOf = data;
    }
    --_room;
    auto* object = static_cast<CvXMLElement*>(data->appendChild(new (*_arena) ArenaElement(data, objectName())));
    object->setAttribute(className(), _current->nameRef(), 0);
    if (!id.isNull())
        object->setAttribute(idName(), id, 0);
    else
        object->setAttribute(idName(), RWEString(++_objectCounter), 0);
    if (!parent.isNull()) object->setAttribute(parentName(), parent, 0);
    // The object's text is built in one string whose room is kept from object to object.
    _text.str().clear();
    return object;
}

void CPMResponseReader::endObject(CvXMLElement* object, const RWEString& id) {
    object->appendChild(new (*_arena) ArenaText(object, _text));
    if (tracing()) {
        trace("CPMResponseReader::addObject()", _current->nameRef() + "::" + id + ", " + _text);
        trace("CPMResponseReader::pop()", object->getNodeName());
    }
}

void CPMResponseReader::addObject(const RWEString& id, const RWEString& parent, CvTokenizer& values) {
    CvXMLElement* object = beginObject(id, parent);
    const CPMClass& cls = *_current;
    std::string& text = _text.str();
    RWEString token = values.next();
    const int n = cls.attributes();
    if (!values.end() && n > 0) {
        for (int i = 0;; ++i) {
            if (i > 0) text += '|';
            appendValue(cls.attribute(i), token.str(), text);
            token = values.next();
            if (values.end() || i + 1 >= n) break;
        }
    }
    endObject(object, id);
}

void CPMResponseReader::addObjectRow(const RWEString& id, const RWEString& parent, const RWEString& row,
                                     char separator, char substitute) {
    CvXMLElement* object = beginObject(id, parent);
    const CPMClass& cls = *_current;
    std::string& text = _text.str();
    // The fields as a tokenizer gives them (an empty row is one empty field), at most one
    // per column, each with the substitute turned back into the separator.
    const char* s = row.data();
    const size_t length = row.length();
    size_t at = 0;
    for (int i = 0; i < cls.attributes(); ++i) {
        const void* hit = std::memchr(s + at, separator, length - at);
        const size_t end = hit ? static_cast<size_t>(static_cast<const char*>(hit) - s) : length;
        _value.assign(s + at, end - at);
        if (substitute != separator) std::replace(_value.begin(), _value.end(), substitute, separator);
        if (i > 0) text += '|';
        appendValue(cls.attribute(i), _value, text);
        if (end >= length) break;
        at = end + 1;
    }
    endObject(object, id);
}
