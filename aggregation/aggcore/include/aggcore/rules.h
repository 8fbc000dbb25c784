// CvAgRule: a named derived column of loaded data, an expression (computed in memory) or
// an SQL fragment (computed by the block's query). CvAgRuleSet: the rules of one task's
// rule set, read from its row of ag_ruleset_snap.
#pragma once

#include <mutex>

#include "formula/expnode.h"
#include "formula/value.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class RWEStringCollection;

class CvAgRule : public RWCollectableString {
  public:
    // Bits: a block takes the rules whose type shares a bit with its mask.
    enum Type { EXPRESSION = 1, SQL = 2 };

    // Takes the next process-wide sequence number.
    CvAgRule(RWEString name, RWEString expression, CvAgRule::Type type,
             AttributeType attributeType);
    // Copies all fields, the sequence number too.
    CvAgRule(const CvAgRule& other);
    CvAgRule& operator=(const CvAgRule&) = delete;
    ~CvAgRule() override;

    RWEString name() const { return RWEString(static_cast<const RWCString&>(*this)); }
    RWEString expression() const { return expression_; }
    int sequenceNumber() const { return sequenceNumber_; }
    Type type() const { return type_; }
    AttributeType attributeType() const { return attributeType_; }

    // An expression rule shows its tree to the visitor; an SQL rule adds nothing. A parse
    // failure passes on with the context line "Rule : " + name.
    void collectDetails(CvExpVisitor& visitor);

    // By sequence number: the order of construction.
    static int sortFunction(const RWCollectable* a, const RWCollectable* b);
    static int getNextSequenceNumber();

  private:
    RWEString expression_;
    int sequenceNumber_;
    Type type_;
    AttributeType attributeType_;

    static int _nextSequenceNumber;
    static std::mutex _nextSequenceNumberLock;
};

class CvAgRuleSet : public RWCollectableInt {
  public:
    // Row columns: 0 task id, 1 entity name, 2 rule-set name, 3 file name.
    explicit CvAgRuleSet(RWEStringCollection& row);
    CvAgRuleSet(const CvAgRuleSet&) = delete;
    CvAgRuleSet& operator=(const CvAgRuleSet&) = delete;
    ~CvAgRuleSet() override;

    // The rule sets of the tasks whose ids ag_ruleset_snap's session table ag_def_tmp holds.
    static RWEString sqlQuery();

    int id() const { return value(); }
    RWEString name() const { return name_; }
    RWEString entity() const { return entity_; }
    RWEString filename() const { return filename_; }

    int nRules() const { return static_cast<int>(rules_.entries()); }
    // i in 0 .. nRules() - 1.
    CvAgRule* rule(int i) const;
    // Takes ownership.
    void add(CvAgRule* rule);
    // The first rule of exactly that name (bytes, case included); null when none.
    CvAgRule* find(RWEString name) const;

  private:
    RWEString name_;
    RWEString entity_;
    RWOrdered rules_;
    RWEString filename_;
};
