#include "alarmcore/thresholdvisitor.h"

#include <algorithm>

#include "alarmcore/threshold.h"

CvSaThresholdVisitor::~CvSaThresholdVisitor() = default;

void CvSaThresholdSpecVisitor::visit(CvSaThreshold* node) {
    if (!node) return;
    const size_t visit = _starts.size();
    size_t start = filterSpec.length();
    // An operator node below the root is visited right after its first child's visits and
    // right before its last child's: open its group where the first child's pieces began
    // and close it after the last child's final visit.
    if (node->parent() && node->isOperator() && node->entries() > 0) {
        const size_t before = static_cast<size_t>(node->firstChild()->walkLength());
        if (before <= visit) {
            const size_t from = visit - before;
            filterSpec.insert(_starts[from], "(");
            for (size_t i = from; i < visit; ++i) ++_starts[i];
            ++start;
            _closeAfter.push_back(visit + static_cast<size_t>(node->lastChild()->walkLength()));
        }
    }
    _starts.push_back(start);
    filterSpec += node->createFilter();
    const auto closing = std::count(_closeAfter.begin(), _closeAfter.end(), visit);
    if (closing > 0) {
        filterSpec.append(')', static_cast<size_t>(closing));
        std::erase(_closeAfter, visit);
    }
    messageSpec += node->createMessageExpression();
}

void CvSaMaxHysteresisRangeVisitor::visit(CvSaThreshold* node) {
    if (node) maxRange = std::max(maxRange, node->hystRange());
}
