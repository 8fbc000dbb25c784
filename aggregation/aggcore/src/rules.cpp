#include "aggcore/rules.h"

#include "aggcore/agutils.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"

int CvAgRule::_nextSequenceNumber = 1;
std::mutex CvAgRule::_nextSequenceNumberLock;

CvAgRule::CvAgRule(RWEString name, RWEString expression, CvAgRule::Type type,
                   AttributeType attributeType)
    : RWCollectableString(name),
      expression_(std::move(expression)),
      sequenceNumber_(getNextSequenceNumber()),
      type_(type),
      attributeType_(attributeType) {}

CvAgRule::CvAgRule(const CvAgRule& other) = default;

CvAgRule::~CvAgRule() = default;

int CvAgRule::getNextSequenceNumber() {
    std::lock_guard<std::mutex> guard(_nextSequenceNumberLock);
    return _nextSequenceNumber++;
}

void CvAgRule::collectDetails(CvExpVisitor& visitor) {
    if (type_ != EXPRESSION) return;
    try {
        CvAgUtils::visit(expression_, visitor);
    } catch (CvException& e) {
        e.context(RWEString("Rule : ") + name());
        throw;
    }
}

int CvAgRule::sortFunction(const RWCollectable* a, const RWCollectable* b) {
    const int x = static_cast<const CvAgRule*>(a)->sequenceNumber_;
    const int y = static_cast<const CvAgRule*>(b)->sequenceNumber_;
    return x < y ? -1 : (x > y ? 1 : 0);
}

CvAgRuleSet::CvAgRuleSet(RWEStringCollection& row)
    : RWCollectableInt(row.getInt(0)),
      name_(row.getString(2)),
      entity_(row.getString(1)),
      rules_(64),
      filename_(row.getString(3)) {}

CvAgRuleSet::~CvAgRuleSet() {
    rules_.clearAndDestroy();
}

RWEString CvAgRuleSet::sqlQuery() {
    return "select    ag_ruleset_snap.task_id,    cvn_entity.entity_name,    "
           "ag_ruleset_snap.name,    ag_ruleset_snap.filename    "
           "from ag_ruleset_snap, ag_def_tmp, cvn_entity    "
           "where ag_ruleset_snap.task_id = ag_def_tmp.id    "
           "and cvn_entity.entity_id = ag_ruleset_snap.entity_id";
}

CvAgRule* CvAgRuleSet::rule(int i) const {
    if (i < 0 || i >= nRules())
        throw CvException(RWEString::format("CvAgRuleSet::rule: no rule %d of %d", i, nRules()));
    return static_cast<CvAgRule*>(rules_.at(static_cast<size_t>(i)));
}

void CvAgRuleSet::add(CvAgRule* rule) {
    rules_.append(rule);
}

CvAgRule* CvAgRuleSet::find(RWEString name) const {
    for (size_t i = 0; i < rules_.entries(); ++i) {
        auto* r = static_cast<CvAgRule*>(rules_.at(i));
        const RWCString& n = *r;
        if (n.length() == name.length() && n == name) return r;
    }
    return nullptr;
}
