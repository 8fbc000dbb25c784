#include "alarmcore/threshold.h"

#include "alarmcore/thresholdvisitor.h"
#include "formula/expression.h"
#include "formula/traversal.h"
#include "kitext/stringcollection.h"

namespace {

// Columns of the threshold query.
enum Column {
    cTaskId = 0,
    cFieldId,
    cFieldName,
    cEntityId,
    cEntityName,
    cOperator,
    cAggregatorId,
    cThresholdValue,
    cSeverityId,
    cSeverityName,
    cHystCount,
    cHystRange,
    cLogicalOperatorId,
    cColumns
};

// The threshold value as the texts write it: "%1.14G", integral values with ".0".
void appendValue(RWEString& text, double value) {
    text.appendFormat(RWEString::formatDouble, value);
}

}  // namespace

CvSaThreshold::CvSaThreshold(const RWEStringCollection& row) : RWCollectableInt(row.getInt(cTaskId)) {
    // Reading the last column first turns a short row into one clear error.
    row.getString(cColumns - 1);
    _taskId = key();
    _fieldId = row.getInt(cFieldId);
    _fieldName = row.getString(cFieldName);
    _entityId = row.getInt(cEntityId);
    _entityName = row.getString(cEntityName);
    _operatorText = row.getString(cOperator);
    _comparator = getComparator(_operatorText);
    _aggregatorId = row.getInt(cAggregatorId);
    _thresholdValue = row.getDouble(cThresholdValue);
    _severity = row.getString(cSeverityId).isNull() ? -1 : row.getInt(cSeverityId);
    _severityName = row.getString(cSeverityName);
    _hystCount = row.getInt(cHystCount);
    _hystRange = row.getInt(cHystRange);
    _logicalOperatorId = row.getInt(cLogicalOperatorId);
}

CvSaThreshold::CvSaThreshold(int id, const RWEString& operatorText, int parentId, int taskId)
    : RWCollectableInt(taskId),
      _parentOperatorId(parentId),
      _operatorId(id),
      _logicalOperator(operatorText) {}

CvSaThreshold::~CvSaThreshold() = default;

// Each threshold row comes back once: the dictionary view has a row per table a field is
// stored in, so the field's name and entity are read from one row per field. The order
// keeps children, and so the texts, the same from run to run.
RWEString CvSaThreshold::sqlQuery() {
    return "select sa_threshold_snap.task_id, sa_threshold_snap.field_id, "
           "cvd_dict_field.field_name, cvd_dict_field.entity_id, cvn_entity.entity_name, "
           "sa_threshold_snap.operator, sa_threshold_snap.aggregator_id, "
           "sa_threshold_snap.threshold_value, sa_threshold_snap.severity_id, "
           "sa_severity.description, sa_threshold_snap.hyst_count, "
           "sa_threshold_snap.hyst_range, sa_threshold_snap.sa_logopr_id "
           "from sa_threshold_snap "
           "join sa_softalarm_tmp on sa_threshold_snap.task_id = sa_softalarm_tmp.id "
           "left join (select distinct field_id, field_name, entity_id from cvd_dict_field) "
           "cvd_dict_field on sa_threshold_snap.field_id = cvd_dict_field.field_id "
           "left join cvn_entity on cvd_dict_field.entity_id = cvn_entity.entity_id "
           "left join sa_severity on sa_threshold_snap.severity_id = sa_severity.id "
           "order by sa_threshold_snap.task_id, sa_threshold_snap.sa_logopr_id, "
           "sa_threshold_snap.id ";
}

RWEString CvSaThreshold::sqlQueryOperators() {
    return "select sa_logical_operator_snap.id, sa_logical_operator_snap.operator, "
           "sa_logical_operator_snap.parent_id, sa_logical_operator_snap.task_id "
           "from sa_logical_operator_snap, sa_softalarm_tmp "
           "where sa_logical_operator_snap.task_id = sa_softalarm_tmp.id "
           "order by sa_logical_operator_snap.task_id, sa_logical_operator_snap.id";
}

CvSaThreshold::Comparator CvSaThreshold::getComparator(const RWEString& operatorText) {
    if (operatorText == "=") return Equal;
    if (operatorText == "<") return Less;
    if (operatorText == "<=") return LessOrEqual;
    if (operatorText == ">") return Greater;
    if (operatorText == ">=") return GreaterOrEqual;
    return NotEqual;
}

RWEString CvSaThreshold::aggregatorString() const {
    if (_aggregatorId == 2) return "mean";
    if (_aggregatorId == 3) return "stddev";
    return RWEString();
}

void CvSaThreshold::insert(CvSaThreshold* child) {
    if (!child) return;
    child->setParent(this);
    _children.emplace_back(child);
}

CvSaThreshold* CvSaThreshold::getRoot() {
    CvSaThreshold* node = this;
    while (node->_parent) node = node->_parent;
    return node;
}

CvSaThreshold* CvSaThreshold::firstChild() const {
    return _children.empty() ? nullptr : _children.front().get();
}

CvSaThreshold* CvSaThreshold::lastChild() const {
    return _children.empty() ? nullptr : _children.back().get();
}

int CvSaThreshold::walkLength() const {
    int n = 0;
    const CvSaThreshold* node = this;
    while (node->isOperator() && !node->_children.empty()) {
        n += node->firstChild()->walkLength() + 1;
        node = node->lastChild();
    }
    return n + 1;
}

void CvSaThreshold::traverse(CvSaThresholdVisitor& visitor) {
    CvSaThreshold* node = this;
    while (node->isOperator() && !node->_children.empty()) {
        node->firstChild()->traverse(visitor);
        visitor.visit(node);
        node = node->lastChild();
    }
    visitor.visit(node);
}

RWEString CvSaThreshold::createFilter() const {
    RWEString text;
    switch (_aggregatorId) {
        case 1:
        case 4:
        case 5:
            text.appendFormat(" (count(cValues[TimeOffset < %d && (field_%d %s ", _hystRange,
                              _fieldId, _operatorText.data());
            appendValue(text, _thresholdValue);
            text.appendFormat(")]) >= %d) ", _hystCount);
            return text;
        case 2:
            text.appendFormat(" ( sum(cValues[TimeOffset == 0].field_%d) %s ", _fieldId,
                              _operatorText.data());
            appendValue(text, _thresholdValue);
            text.appendFormat(" * sum(hValues.mean_%d) ) ", _fieldId);
            return text;
        case 3:
            text.appendFormat("(  sum(cValues[TimeOffset == 0].field_%d) - sum(hValues.mean_%d) %s ",
                              _fieldId, _fieldId, _operatorText.data());
            appendValue(text, _thresholdValue);
            text.appendFormat(" * sum(hValues.stddev_%d) ) ", _fieldId);
            return text;
        default:
            // An operator node without children has nothing to join.
            if (_logicalOperator.isNull() || (isOperator() && _children.empty())) return text;
            return " " + _logicalOperator + " ";
    }
}

RWEString CvSaThreshold::createMessageExpression() const {
    RWEString text;
    if (!_logicalOperator.isNull()) {
        if (isOperator() && _children.empty()) return text;
        return " " + _logicalOperator + " ";
    }
    // The pieces close the message literal after "(=" and reopen it after " + ".
    const char* name = _fieldName.data();
    const char* op = _operatorText.data();
    switch (_aggregatorId) {
        case 1:
            if (_hystRange > 1) {
                text.appendFormat("%s(=\" + cValues[TimeOffset < %d].field_%d + \") %s ", name,
                                  _hystRange, _fieldId, op);
                appendValue(text, _thresholdValue);
                text.appendFormat(" for %d out of the last %d periods", _hystCount, _hystRange);
            } else {
                text.appendFormat("%s(=\" + max(cValues[TimeOffset == 0].field_%d) + \") %s ", name,
                                  _fieldId, op);
                appendValue(text, _thresholdValue);
            }
            return text;
        case 2:
            text.appendFormat("%s(=\" + sum(cValues[TimeOffset == 0].field_%d) + \") %s ", name,
                              _fieldId, op);
            appendValue(text, _thresholdValue);
            text.appendFormat(" * mean(=\" + sum(hValues.mean_%d) + \")", _fieldId);
            return text;
        case 3:
            text.appendFormat("%s(=\" + sum(cValues[TimeOffset == 0].field_%d) + \") %s ", name,
                              _fieldId, op);
            appendValue(text, _thresholdValue);
            text.appendFormat(" * stddev(=\" + sum(hValues.stddev_%d) + \")"
                              " from the mean(=\" + sum(hValues.mean_%d) + \")",
                              _fieldId, _fieldId);
            return text;
        case 4:
        case 5:
            text.appendFormat("%s(=\" + max(cValues[TimeOffset == 0].field_%d) + \") > %s", name,
                              _fieldId,
                              _aggregatorId == 4 ? "StdDevI using threshold "
                                                 : "StdDevII using threshold ");
            appendValue(text, _thresholdValue);
            return text;
        default:
            return text;
    }
}

void CvSaThreshold::setFilter(Filter* filter) { _filter.reset(filter); }

void CvSaThreshold::setMessageExpression(CvExpression* expression) {
    _messageExpression.reset(expression);
}
