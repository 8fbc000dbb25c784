#include "templstore/querytemplate.h"

#include <algorithm>
#include <cstring>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kit/vstream.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "tracelog/trace.h"

const RWEString QueryDefinition::QUERY_NODE_NAME("QUERY");
const RWEString QueryDefinition::QUERY_TYPE_NAME("Type");
const RWEString QueryDefinition::QUERY_ID_NAME("Id");
const RWEString QueryDefinition::QUERY_EXEC_ON_STARTUP("QueryExecuteOnStartup");
const RWEString QueryDefinition::QUERY_SEQUENCE_NAME("SEQUENCE");
const RWEString QueryDefinition::QUERY_SET_VALUE_NAME("SET_VALUE");
const RWEString QueryDefinition::QUERY_LASTRUN_NAME("LASTRUN");
const RWEString QueryDefinition::QUERY_DATASET_NAME("DATASET");

QueryDefinition::~QueryDefinition() = default;

RWDEFINE_NAMED_COLLECTABLE(CvQueryTemplate, 0x5000, "CvQueryTemplate")

CvQueryTemplate::CvQueryTemplate()
    : queryContent(std::make_unique<CvXMLElement>(nullptr, QueryDefinition::QUERY_NODE_NAME)) {}

CvQueryTemplate::CvQueryTemplate(const CvXMLElement& e)
    : queryContent(std::make_unique<CvXMLElement>(e)) {
    setConfigValues();
}

CvQueryTemplate::CvQueryTemplate(const CvQueryTemplate& other)
    : RWCollectable(other),
      _startupFlag(other._startupFlag),
      queryContent(std::make_unique<CvXMLElement>(*other.queryContent)) {}

CvQueryTemplate& CvQueryTemplate::operator=(const CvQueryTemplate& other) {
    if (this == &other) return *this;
    *queryContent = *other.queryContent;
    _startupFlag = other._startupFlag;
    return *this;
}

CvQueryTemplate::~CvQueryTemplate() = default;

bool CvQueryTemplate::operator==(const CvQueryTemplate& other) const {
    if (this == &other) return true;
    return queryContent->deepCompare(*other.queryContent) && _startupFlag == other._startupFlag;
}

bool CvQueryTemplate::isEqual(const RWCollectable* other) const {
    const auto* t = dynamic_cast<const CvQueryTemplate*>(other);
    return t && *this == *t;
}

int CvQueryTemplate::compareTo(const RWCollectable* other) const {
    const auto* t = dynamic_cast<const CvQueryTemplate*>(other);
    if (!t) return RWCollectable::compareTo(other);
    if (t == this) return 0;
    const RWEString a = getQueryId();
    const RWEString b = t->getQueryId();
    const size_t n = std::min(a.length(), b.length());
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;  // memcmp compares unsigned bytes
    if (c != 0) return c;
    if (a.length() == b.length()) return 0;
    return a.length() < b.length() ? -1 : 1;
}

unsigned CvQueryTemplate::hash() const {
    return queryContent->getHashValue();
}

RWEString CvQueryTemplate::getQueryType() const {
    return queryContent->getAttribute(QueryDefinition::QUERY_TYPE_NAME);
}

RWEString CvQueryTemplate::getQueryId() const {
    return queryContent->getAttribute(QueryDefinition::QUERY_ID_NAME);
}

bool CvQueryTemplate::isASequence() const {
    return getQueryType() == QueryDefinition::QUERY_SEQUENCE_NAME;
}

RWEString CvQueryTemplate::queryAsString() const {
    return CvXMLio::writeToString(queryContent.get());
}

void CvQueryTemplate::setConfigValues() {
    setBooleanValue(_startupFlag, getQueryId() + "." + QueryDefinition::QUERY_EXEC_ON_STARTUP);
}

void CvQueryTemplate::setBooleanValue(bool& target, const RWEString& key) {
    CVConfiguration* config = GlobalCurrentConfig;
    target = config && config->parameterValueAsBoolean(key) != 0;
}

bool CvQueryTemplate::queryIdIsValid() const {
    if (!getQueryId().isNull()) return true;
    CvTraceStatic::output("CvQueryTemplate::queryIdIsValid(..)", "ERROR: Invalid Query Id");
    return false;
}

bool CvQueryTemplate::queryTypeIsValid() const {
    if (!getQueryType().isNull()) return true;
    CvTraceStatic::output("CvQueryTemplate::queryTypeIsValid(..)", "ERROR: Invalid Query type");
    return false;
}

void CvQueryTemplate::addInteractiveXML(const CvXMLElement& e) {
    queryContent->appendChild(new CvXMLElement(e));
}

RWvistream& operator>>(RWvistream& s, CvQueryTemplate*& t) {
    RWCollectable* restored = nullptr;
    s >> restored;
    t = dynamic_cast<CvQueryTemplate*>(restored);
    if (!t) delete restored;
    return s;
}

RWFile& operator>>(RWFile& f, CvQueryTemplate*& t) {
    static_cast<RWvistream&>(f) >> t;
    return f;
}

CvQueryTemplateList::~CvQueryTemplateList() {
    clearAndDestroy();
}
