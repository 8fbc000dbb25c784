// CvSaThreshold: one node of an alarm definition's threshold tree. A leaf is one threshold
// test on a dictionary field (one row of the threshold query); a logical-operator node joins
// the texts of its first and last child with its operator. Both kinds are keyed by the
// definition's task id (the collectable integer), so the kit's compare, hash and equality
// work on it. The root owns the whole tree and the compiled filter and message expression.
#pragma once

#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvExpression;
class CvSaThresholdVisitor;
class Filter;
class RWEStringCollection;

class CvSaThreshold : public RWCollectableInt {
  public:
    // The value getComparator gives for an operator text.
    enum Comparator {
        Equal = 1,
        NotEqual = 2,  // also every text that is none of the others
        Less = 3,
        LessOrEqual = 4,
        Greater = 5,
        GreaterOrEqual = 6,
    };

    // A leaf from one row of the threshold query (13 columns, by position). A row with
    // fewer columns raises CvException.
    explicit CvSaThreshold(const RWEStringCollection& row);
    // A logical-operator node (id not 0) of one operator row.
    CvSaThreshold(int id, const RWEString& operatorText, int parentId, int taskId);
    CvSaThreshold(const CvSaThreshold&) = delete;
    CvSaThreshold& operator=(const CvSaThreshold&) = delete;
    // Deletes the filter, the message expression and every child.
    ~CvSaThreshold() override;

    static RWEString sqlQuery();
    static RWEString sqlQueryOperators();
    // Exact comparison of the text (case and blanks count).
    static Comparator getComparator(const RWEString& operatorText);

    // "mean" for aggregator 2, "stddev" for 3, else empty.
    RWEString aggregatorString() const;

    // Takes the child over, sets its parent to this node and appends it.
    void insert(CvSaThreshold* child);
    void setParent(CvSaThreshold* parent) { _parent = parent; }
    CvSaThreshold* parent() const { return _parent; }
    CvSaThreshold* getRoot();
    int isOperator() const { return _operatorId != 0; }
    int entries() const { return static_cast<int>(_children.size()); }
    // Null when the node has no children.
    CvSaThreshold* firstChild() const;
    CvSaThreshold* lastChild() const;
    // The number of visits traverse makes on this subtree.
    int walkLength() const;

    void setSeverity(int severity) { _severity = severity; }
    void setSeverityName(const RWEString& name) { _severityName = name; }

    // This node's piece of the filter text and of the message text.
    RWEString createFilter() const;
    RWEString createMessageExpression() const;

    // Visits the subtree: first child, the node, then the last child; the right spine
    // iteratively. An operator node without children is visited once.
    void traverse(CvSaThresholdVisitor& visitor);

    // The compiled texts; the node takes over what it is given.
    void setFilter(Filter* filter);
    Filter* filter() const { return _filter.get(); }
    void setMessageExpression(CvExpression* expression);
    CvExpression* messageExpression() const { return _messageExpression.get(); }

    int key() const { return value(); }
    int parentOperatorId() const { return _parentOperatorId; }
    int operatorId() const { return _operatorId; }
    const RWEString& logicalOperator() const { return _logicalOperator; }
    int taskId() const { return _taskId; }
    int fieldId() const { return _fieldId; }
    const RWEString& fieldName() const { return _fieldName; }
    int entityId() const { return _entityId; }
    const RWEString& entityName() const { return _entityName; }
    Comparator comparator() const { return _comparator; }
    const RWEString& operatorText() const { return _operatorText; }
    int aggregatorId() const { return _aggregatorId; }
    double thresholdValue() const { return _thresholdValue; }
    int severity() const { return _severity; }
    const RWEString& severityName() const { return _severityName; }
    int hystCount() const { return _hystCount; }
    int hystRange() const { return _hystRange; }
    int logicalOperatorId() const { return _logicalOperatorId; }

  private:
    CvSaThreshold* _parent = nullptr;
    std::vector<std::unique_ptr<CvSaThreshold>> _children;
    int _parentOperatorId = 0;
    int _operatorId = 0;
    RWEString _logicalOperator;
    int _taskId = 0;
    int _fieldId = 0;
    RWEString _fieldName;
    int _entityId = 0;
    RWEString _entityName;
    Comparator _comparator = static_cast<Comparator>(0);
    RWEString _operatorText;
    int _aggregatorId = 0;
    double _thresholdValue = 0.0;
    int _severity = -1;
    RWEString _severityName;
    int _hystCount = 0;
    int _hystRange = 0;
    int _logicalOperatorId = 0;
    std::unique_ptr<Filter> _filter;
    std::unique_ptr<CvExpression> _messageExpression;
};
