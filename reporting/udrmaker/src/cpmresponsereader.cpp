// The message answer rebuilt for the report output.
#include "udrmaker/cpmresponsereader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "domtree/xmlelement.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "tracelog/trace.h"

namespace {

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

CPMResponseReader::CPMResponseReader() : _root(std::make_unique<CvXMLElement>(nullptr, "RESPONSE")) {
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

void CPMResponseReader::addObject(const RWEString& id, const RWEString& parent, CvTokenizer& values) {
    CPMClass& cls = requireCurrent(RWEString());
    CvXMLElement* object = push("OBJECT");
    object->setAttribute("Class", cls.nameRef(), 0);
    if (!id.isNull())
        object->setAttribute("Id", id, 0);
    else
        object->setAttribute("Id", RWEString(++_objectCounter), 0);
    if (!parent.isNull()) object->setAttribute("PARENT", parent, 0);

    _data.clear();
    RWEString token = values.next();
    const int n = cls.attributes();
    if (!values.end() && n > 0) {
        for (int i = 0;; ++i) {
            if (i > 0) _data += '|';
            // A "|" inside a value travels as DEL, so the text splits back as it came.
            std::string& value = token.str();
            std::replace(value.begin(), value.end(), '|', '\x7f');
            cls.attribute(i).appendProcessed(value, _data);
            token = values.next();
            if (values.end() || i + 1 >= n) break;
        }
    }
    object->appendCharacterData(RWEString(_data.data(), _data.size()));
    if (tracing()) trace("CPMResponseReader::addObject()", cls.nameRef() + "::" + id + ", " + RWEString(_data.data(), _data.size()));
    pop();
}
