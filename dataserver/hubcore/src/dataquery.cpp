#include "hubcore/dataquery.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "domtree/secretmask.h"
#include "domtree/xmlio.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontroller.h"
#include "hubtrace.h"
#include "intake.h"
#include "kit/collections.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "sysutil/formfile.h"

namespace {

const char* const incoming = "(.* 1 -1 \n   (LASTRUN 1 -1 0 1)\n   (SET_VALUE 1)\n   (ID 1 -1 0 1)\n)";
const char* idElements[] = {"LASTRUN", "COMMAND", ""};

std::unique_ptr<CVConfiguration> querySet() {
    auto set = std::make_unique<CVConfiguration>(RWEString("no file"));
    set->baseConfig(GlobalCurrentConfig, 1);
    return set;
}

CvException assignmentError(const RWEString& message) {
    CvException e(message);
    e.context("Data Query parameter assignment");
    e.originator("DataServer");
    return e;
}

// Six numbers "year/month/day hour:minute:second"; false unless all six are read.
bool readDate(const std::string& text, long (&n)[6]) {
    const char* p = text.c_str();
    const char separators[] = {'/', '/', ' ', ':', ':', 0};
    for (int i = 0; i < 6; ++i) {
        while (i == 0 ? *p == ' ' || *p == '\t' : false) ++p;
        if (i > 0) {
            if (separators[i - 1] == ' ') {
                if (*p != ' ' && *p != '\t') return false;
                while (*p == ' ' || *p == '\t') ++p;
            } else if (*p++ != separators[i - 1]) {
                return false;
            }
        }
        char* end = nullptr;
        errno = 0;
        n[i] = std::strtol(p, &end, 10);
        if (end == p || errno == ERANGE) return false;
        p = end;
    }
    return true;
}

}  // namespace

const char* const DataQuery::NULL_EVENT_ID_DEFINITION = "<no name defined>";

long DataQuery::maxSetValues() {
    constexpr long kDefault = 10000;
    if (!GlobalCurrentConfig || !GlobalCurrentConfig->parameter("DataServer.MaxSetValues", 0, 1)) return kDefault;
    const long value = GlobalCurrentConfig->parameterValueAsInt("DataServer.MaxSetValues");
    return value > 0 ? value : kDefault;
}

void DataQuery::checkSetValues(size_t count) {
    const long most = maxSetValues();
    if (static_cast<long>(count) > most)
        throw assignmentError(hubcore::tooManySetValues("SET_VALUE directives", count, most));
}

void DataQuery::checkSetValues(const CvXMLElement& request) {
    // Lists inside lists are walked without recursion, so any depth is safe.
    std::vector<const CvXMLElement*> queries{&request};
    while (!queries.empty()) {
        const CvXMLElement* query = queries.back();
        queries.pop_back();
        const bool list = query->getNodeName() == "QUERYLIST";
        int index = 0;
        size_t count = 0;
        while (const CvXMLElement* child = query->getElement(index)) {
            if (list)
                queries.push_back(child);
            else if (child->getNodeName() == "SET_VALUE")
                ++count;
        }
        checkSetValues(count);
    }
}

DataQuery::DataQuery(RWEString type) : _request(nullptr, "QUERY"), _configuration(querySet()) {
    _request.setAttribute("Type", type, 1);
    if (hubcore::dataQueryTrace().level() >= 2)
        hubcore::trace("DataQuery::DataQuery(type)", type.str());
}

DataQuery::DataQuery(RWEString type, RWEString spec)
    : _request(nullptr, "QUERY"), _configuration(querySet()) {
    _request.setAttribute("Type", type, 1);
    _request.setAttribute("Id", spec, 1);
    if (hubcore::dataQueryTrace().level() >= 2)
        hubcore::trace("DataQuery::DataQuery(type, spec)", kitext::loggedText(type + ", " + spec).str());
}

DataQuery::DataQuery(const DataQuery& other)
    : _request(other._request),
      _lastRun(other._lastRun),
      _configuration(std::make_unique<CVConfiguration>(*other._configuration)),
      _content(other._content),
      _noCache(other._noCache),
      _forceRerun(other._forceRerun),
      _lockInCache(other._lockInCache),
      _executeOnStartup(other._executeOnStartup),
      _dataSeparator(other._dataSeparator),
      _substituteParameters(other._substituteParameters),
      _cdataWrap(other._cdataWrap),
      _origin(other._origin) {
    _configuration->baseConfig(GlobalCurrentConfig, 1);
    if (hubcore::dataQueryTrace().level() >= 2)
        hubcore::trace("DataQuery::DataQuery(DataQuery& other)",
                       (queryType() + ", " + specifier()).str());
}

DataQuery::~DataQuery() {
    if (hubcore::dataQueryTrace().level() >= 2)
        hubcore::trace("DataQuery::~DataQuery()", kitext::loggedText(queryType() + ", " + specifier()).str());
}

bool DataQuery::operator==(const DataQuery& other) const {
    return queryType() == other.queryType() && specifier() == other.specifier();
}

RWEString DataQuery::queryType() const {
    return _request.getAttribute("Type");
}

RWEString DataQuery::specifier() const {
    const RWEString spec = _request.getAttribute("Id");
    return spec.isNull() ? RWEString(NULL_EVENT_ID_DEFINITION) : spec;
}

RWEString DataQuery::definedId() {
    RWOrdered ids;
    if (_request.getNamedElements(ids, "QueryId") == 0) return RWEString();
    return queryType() + stringFromElement(static_cast<CvXMLElement*>(ids.last()));
}

int DataQuery::needPadding() {
    return _configuration->parameterValueAsBoolean(queryType() + ".RequirePadding");
}

void DataQuery::data(const CacheData& result) {
    if (_data.isValid() && hubcore::dataQueryTrace().on())
        hubcore::trace("DataQuery::data(const CacheData data)",
                       "Error (internal): replacing valid DataQuery data");
    _data = result;
}

int DataQuery::readEntry(CvXMLElement& request) {
    checkSetValues(request);  // before the request is copied
    if (!_origin && XMLCU::hasFileParts(request))
        throw assignmentError("FILE parts are not accepted in a client's request");
    if (_request.getChildCount() > 0) {
        for (int i = 0; i < request.getAttributeCount(); ++i) {
            const CvXMLAttr* a = request.getAttributeNode(i);
            _request.setAttribute(a->name(), a->value(), 1);
        }
        for (int i = 0; i < request.getChildCount(); ++i)
            _request.appendChild(static_cast<CvXMLNode*>(request.getChildNode(i)->copy()));
    } else {
        _request = request;
    }
    normalizeQuery();
    if (hubcore::normalizeTrace().level() > 0 && hubcore::dataQueryTrace().on())
        hubcore::trace("DataQuery::readEntry(...)",
                       "normalized: \n" + maskSecrets(CvXMLio::writeToString(&_request)).str());
    // The directives in one pass, applied in document order, then taken out together.
    RWOrdered directives;
    int index = 0;
    while (CvXMLElement* directive = _request.getElement(index, "SET_VALUE")) directives.insert(directive);
    checkSetValues(directives.entries());  // normalisation may have added some
    for (size_t i = 0; i < directives.entries(); ++i) setVariable(*static_cast<CvXMLElement*>(directives.at(i)));
    _request.removeChildren(directives);
    for (size_t i = 0; i < directives.entries(); ++i) delete static_cast<CvXMLElement*>(directives.at(i));
    setValues();
    return 1;
}

void DataQuery::setVariable(CvXMLElement& directive) {
    RWEString name = directive.getAttribute("Name");
    RWEString value = directive.getCharacterDataString();
    if (directive.getAttributeNode("Value")) value = directive.getAttribute("Value");
    checkVariableSetting(name, value);
    if (name.isNull()) throw assignmentError("no name specified in SET_VALUE directive");
    Parameter* p = _configuration->parameter(name, 0, 1);
    if (!p) {
        p = _configuration->createParameter("STRING", name, 1);
        if (hubcore::dataQueryTrace().on())
            hubcore::trace("DataQuery::setVariable(...)",
                           "having to create variable " + name.str());
    } else if (p->owningConfiguration() != _configuration.get()) {
        p = _configuration->makeOverride(p, 0, 1);
    }
    if (!p) {
        if (hubcore::dataQueryTrace().on())
            hubcore::trace("DataQuery::setVariable(...)",
                           "failed to obtain variable " + name.str());
        return;
    }
    p->valueFromString(value, 1);
    if (hubcore::dataQueryTrace().on())
        hubcore::trace("DataQuery::setVariable(...)", kitext::loggedText(p->name() + "=" + value).str());
    if (!p->isValid())
        throw assignmentError("SET_VALUE directive produced invalid parameter: " +
                              CvXMLio::writeToString(&directive));
}

void DataQuery::checkVariableSetting(RWEString&, RWEString&) {}

void DataQuery::setBooleanValue(char& flag, RWCString name) {
    if (Parameter* p = _configuration->parameter(name, 0, 1)) flag = static_cast<char>(p->valueAsBoolean() != 0);
}

void DataQuery::setValues() {
    const RWEString P = queryType() + ".";
    setBooleanValue(_forceRerun, P + "QueryForceRerun");
    setBooleanValue(_noCache, P + "QueryNoCache");
    // Locked items are never evicted, so only the server's configuration may lock: a
    // client request's own setting is not taken.
    {
        const RWEString name = P + "QueryLockInCache";
        Parameter* p = _configuration->parameter(name, 0, 1);
        if (p && p->owningConfiguration() == _configuration.get() && !fromConfiguration()) {
            if (hubcore::dataQueryTrace().on())
                hubcore::trace("DataQuery::setValues()",
                               "a request's own " + name.str() + " is ignored");
            p = _configuration->baseConfig() ? _configuration->baseConfig()->parameter(name, 0, 1)
                                             : nullptr;
        }
        if (p) _lockInCache = static_cast<char>(p->valueAsBoolean() != 0);
    }
    setBooleanValue(_executeOnStartup, P + "QueryExecuteOnStartup");
    setBooleanValue(_substituteParameters, P + "SubstituteParameters");
    setBooleanValue(_cdataWrap, P + "CDATAWrap");
    if (Parameter* p = _configuration->parameter(P + "Content", 0, 1)) _content = p->valueAsString(nullptr);
    if (Parameter* p = _configuration->parameter(P + "DataSeparator", 0, 1)) {
        const RWEString s = p->valueAsString(nullptr);
        if (s.length() == 1)
            _dataSeparator = s.data()[0];
        else if (s.length() > 1 && hubcore::dataQueryTrace().on())
            hubcore::trace("DataQuery::setValues()",
                           (P + "DataSeparator must be a single character - ignored").str());
    }
    int index = 0;
    if (CvXMLElement* lastRun = _request.getElement(index, "LASTRUN")) {
        long n[6];
        if (readDate(lastRun->getAttribute("Date").str(), n) && n[0] > 0 && n[1] >= 1 &&
            n[1] <= 12 && n[2] >= 1 && n[2] <= 31 && n[3] >= 0 && n[3] <= 23 && n[4] >= 0 &&
            n[4] <= 59 && n[5] >= 0 && n[5] <= 61 && n[0] < 100000) {
            const RWDate date(static_cast<unsigned>(n[2]), static_cast<unsigned>(n[1]),
                              static_cast<unsigned>(n[0]));
            if (date.isValid())
                _lastRun = RWTime(date, static_cast<unsigned>(n[3]), static_cast<unsigned>(n[4]),
                                  static_cast<unsigned>(n[5]), RWZone::local());
        }
        if (!preserveLastRunEntry()) delete _request.removeChild(lastRun);
    }
    if (hubcore::dataQueryTrace().on()) {
        std::string line = "Values: FRR: " + std::to_string(int(_forceRerun)) +
                           ", QNC: " + std::to_string(int(_noCache)) +
                           ", QLIC: " + std::to_string(int(_lockInCache)) +
                           ", QEOS: " + std::to_string(int(_executeOnStartup)) + ", DS: '" +
                           std::string(1, _dataSeparator) + "' (" +
                           std::to_string(int(static_cast<unsigned char>(_dataSeparator))) + ")";
        hubcore::trace("DataQuery::setValues()", line);
    }
}

RWEString DataQuery::elementAttributes(CvXMLElement* element) {
    RWEString out;
    if (!element) return out;
    for (int i = 0; i < element->getAttributeCount(); ++i) out += element->getAttributeNode(i)->value();
    return out;
}

RWEString DataQuery::idFromElement(CvXMLElement* element, const char** names) {
    QueryKey id;
    idFromElement(id, element, names);
    return id.take();
}

// The parts of the element and of its named children: each name, attribute and text, its
// length first, so that the parts of two different requests never run together.
void DataQuery::idFromElement(QueryKey& id, CvXMLElement* element, const char** names) {
    auto add = [&](CvXMLElement* e) {
        id.addPart(e->getNodeName().view());
        id += std::to_string(e->getAttributeCount()) + "@";
        for (int i = 0; i < e->getAttributeCount(); ++i) {
            const CvXMLAttr* a = e->getAttributeNode(i);
            id.addPart(a->name().view());
            id.addPart(a->value().view());
        }
        id.addPart(stringFromElement(e).view());
    };
    if (!element) return;
    add(element);
    for (const char** name = names; name && *name && **name; ++name) {
        RWOrdered children;
        element->getNamedElements(children, *name);
        for (size_t i = 0; i < children.entries(); ++i) add(static_cast<CvXMLElement*>(children[i]));
    }
}

RWEString DataQuery::id(DataServerContext&) {
    const RWEString defined = definedId();
    if (!defined.isNull()) return defined;
    QueryKey id;
    idFromElement(id, &_request, idElements);
    RWOrdered stdins;
    _request.getNamedElements(stdins, "STDIN");
    _request.getNamedElements(stdins, "COMMAND.STDIN");
    RWOrdered names;
    for (size_t i = 0; i < stdins.entries(); ++i)
        XMLCU::parametersInEntry(names, *static_cast<CvXMLElement*>(stdins[i]), _configuration.get());
    for (size_t i = 0; i < names.entries(); ++i) {
        const RWCString& name = *static_cast<RWCollectableString*>(names[i]);
        Parameter* p = _configuration->parameter(name, 0, 1);
        if (!p) continue;
        id.addPart(_substituteParameters ? p->editValueAsString().view() : name.view());
    }
    names.clearAndDestroy();
    const char separator = dataSeparator();
    if (separator != '\t') id.addPart(std::string(1, separator));
    if (!_cdataWrap) id.addPart("nowrap");
    return id.take();
}

RWEString DataQuery::id(DataServerContext& context) const {
    return const_cast<DataQuery*>(this)->id(context);
}

DataQuery* DataQuery::copy() const {
    if (hubcore::dataQueryTrace().on())
        hubcore::trace("DataQuery::copy()", "ERROR: shouldn't be called");
    return new DataQuery(*this);
}

const char* DataQuery::incomingSyntax() {
    return incoming;
}

void DataQuery::normalizeQuery() {
    XMLCU::expandParameters(_request);
    for (const char* name : {"ID", "LASTRUN", "STDIN", "COMMAND", "COMMAND.STDIN"}) expandElementParameters(name);
}

void DataQuery::expandElementParameters(const RWEString& name) {
    RWOrdered children;
    _request.getNamedElements(children, name);
    for (size_t i = 0; i < children.entries(); ++i)
        XMLCU::expandParameters(*static_cast<CvXMLElement*>(children[i]));
}

void DataQuery::attributeToCDATA(CvXMLElement& element, RWEString name, RWEString attribute) {
    RWOrdered children;
    element.getNamedElements(children, name);
    for (size_t i = 0; i < children.entries(); ++i) {
        auto* child = static_cast<CvXMLElement*>(children[i]);
        if (!child->getCharacterData()) child->appendCharacterData(child->getAttribute(attribute));
    }
}

RWEString DataQuery::stringFromElement(CvXMLElement* element) {
    if (!element) return RWEString();
    return XMLCU::constructString(*element, _configuration.get(), _substituteParameters, _origin);
}

RWEString DataQuery::commandFromElement(CvXMLElement* element) {
    if (!element) return RWEString();
    return XMLCU::constructString(*element, _configuration.get(), _substituteParameters, _origin,
                                  CU::shellWords);
}

void DataQuery::addRawString(DataServerContext& context, RWEString text) {
    if (context.format() == DataContent::FFE || !_cdataWrap) {
        _data.append(text);
        return;
    }
    const std::string& s = text.str();
    size_t start = 0;
    do {
        const size_t at = s.find("]]>", start);
        const size_t end = at == std::string::npos ? s.size() : at + 1;
        std::string section = "<![CDATA[";
        section.append(s, start, end - start);
        section += "]]>\n";
        _data.append(RWEString(std::move(section)));
        start = end;
    } while (start < s.size());
}

int DataQuery::parametersUsed(RWOrdered& names) {
    XMLCU::parametersInEntry(names, _request, nullptr);
    const RWEString P = queryType() + ".";
    for (const char* s : {"QueryNoCache", "QueryForceRerun", "QueryLockInCache", "QueryExecuteOnStartup"})
        names.append(new RWCollectableString(P + s));
    return static_cast<int>(names.entries());
}

FormFileEntry* DataQuery::generateDescriptionEntry() {
    auto* entry = new FormFileEntry("Query Description", 1, 0);
    entry->newentry("Type", queryType().data());
    entry->newentry("Id", specifier().data());
    FormFileEntry* used = entry->newentry("Parameters Used", nullptr);
    RWOrdered names;
    parametersUsed(names);
    for (size_t i = 0; i < names.entries(); ++i) {
        const RWCString& name = *static_cast<RWCollectableString*>(names[i]);
        Parameter* p =
            QueryController::ensureParameterExists(*_configuration, "STRING", name.data(), nullptr);
        if (!p) continue;
        FormFileEntry* e = p->formFileEntry();
        if (!e) continue;
        if (e->numberOfStrings() > 0)
            static_cast<RWCString&>(e->string(0)) = p->fullName();
        else
            e->addvalue(p->fullName());
        used->newentry(e, -1);
    }
    names.clearAndDestroy();
    return entry;
}
