#include <cstdlib>

#include "aggcore/agpackage.h"
#include "aggcore/agutils.h"
#include "aggengine/agactions.h"
#include "formula/timefunctions.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/segments.h"

namespace {

// Set to any value: a retry counts in the group of the retrying record.
const bool markLastFailure = std::getenv("CV_AG_MARK_LAST_SILENT_RETRY_FAILURE") != nullptr;

// A repeat of a failed access counts within this many seconds (below 13).
constexpr int retryWindow = 13;

}  // namespace

const char* const CvAgSilentRetriesActionDef::failedAccessText =
    "ENTRY_TYPE == 0 AND AccDeniedIndicator AND !GoodCallIndicator";
const char* const CvAgSilentRetriesActionDef::mobileText = "chain(\"-\", OMC_KEY, ESN)";
const char* const CvAgSilentRetriesActionDef::dialedDigitsText = "DIALED_DIGITS";
const char* const CvAgSilentRetriesActionDef::accessTimeText = "ACCESS_TIME";
const char* const CvAgSilentRetriesActionDef::entryTypeText = "ENTRY_TYPE";

CvAgSilentRetriesActionDef::CvAgSilentRetriesActionDef(CvAgColDef* column)
    : CvAgGroupedValueActionDef(column, 0) {}

CvAgSilentRetriesActionDef::~CvAgSilentRetriesActionDef() {
    lastFailure_.clearAndDestroy();
}

void CvAgSilentRetriesActionDef::collectDetails(CvAgColDef* column, CvAgDefVisitor& visitor,
                                                int filtered) {
    CvAgGroupedValueActionDef::collectDetails(column, visitor, filtered);
    for (const char* text :
         {failedAccessText, mobileText, dialedDigitsText, accessTimeText, entryTypeText})
        CvAgUtils::visit(text, visitor);
}

void CvAgSilentRetriesActionDef::aggregate(CvPackage* data, CvAgPackage* result,
                                           CvAgColumnMap* map, CvAgBlockResult block,
                                           CvObjectList* objects, CvExpState* state) {
    CvObjectList selected;
    const CvObjectList* rows =
        selectRows("CvAgSilentRetriesActionDef::aggregate()", data, block, objects, state, selected);
    if (!rows) return;
    const Compiled c = compile(data, nullptr, state, false);
    auto required = [&](const char* text) {
        return CvAgUtils::getExpression(data, text, *state, 1);
    };
    const SmartPtr<CvExpression> failedAccess = required(failedAccessText);
    const SmartPtr<CvExpression> mobileExpr = required(mobileText);
    const SmartPtr<CvExpression> digitsExpr = required(dialedDigitsText);
    const SmartPtr<CvExpression> timeExpr = required(accessTimeText);
    const SmartPtr<CvExpression> entryExpr = required(entryTypeText);
    CvAgColumnMapEntry* target = map ? map->defaultEntry() : nullptr;
    CvColumn* column = target ? target->column() : nullptr;
    RWEString mobile, digitsText, timeText, groupText;
    for (CvObjectBody* object : rows->objects()) {
        Filterable row(object);
        const CvValue mobileValue = mobileExpr->evaluate(&row, state);
        if (mobileValue.isNull()) continue;
        mobileValue.valueAsString(mobile);
        // chain() of two null parts is the empty text: no mobile either.
        if (mobile.isNull()) continue;
        probe_.init(mobile);
        CvValue digits, time, groupValue;
        if (auto* failure = static_cast<CvAgCDLFailure*>(lastFailure_.find(&probe_))) {
            digits = digitsExpr->evaluate(&row, state);
            time = timeExpr->evaluate(&row, state);
            const CvValue entryType = entryExpr->evaluate(&row, state);
            bool retry = !entryType.isNull() && entryType.getInt() == 0 && !digits.isNull() &&
                         !time.isNull();
            if (retry) {
                digits.valueAsString(digitsText);
                time.valueAsString(timeText);
                retry = digitsText == failure->dialedDigits() &&
                        CvExpTimeStrDiffFunctionNode::timeDiff(failure->accessTime(), timeText) <
                            retryWindow;
            }
            if (retry) {
                groupValue = c.groupBy->evaluate(&row, state);
                RWEString rowGroup;
                if (!groupValue.isNull()) groupValue.valueAsString(rowGroup);
                const RWEString& credited = markLastFailure ? rowGroup : failure->group();
                // A retrying record without a group has no result object to credit.
                if (column && !(markLastFailure && groupValue.isNull())) {
                    CvObjectBody* counted = this->column()->findObject(credited, result);
                    const CvRowRef cell = counted->rowRef();
                    CvDataSegment* segment = column->segment(cell.segment);
                    const double d = segment->doubleValue(cell.row);
                    segment->setDouble(cell.row, d == cvNullDoubleCell ? 1.0 : d + 1.0);
                }
                if (c.trace.get()) keyTrace(result, column, c, row, state, failure->group(), rowGroup);
            }
            lastFailure_.remove(failure);
            failurePool_.freeObject(failure);
        }
        const CvValue failed = failedAccess->evaluate(&row, state);
        if (failed.isNull() || !failed.getInt()) continue;
        if (digits.isNull()) digits = digitsExpr->evaluate(&row, state);
        if (time.isNull()) time = timeExpr->evaluate(&row, state);
        if (groupValue.isNull()) groupValue = c.groupBy->evaluate(&row, state);
        if (digits.isNull() || time.isNull() || groupValue.isNull()) continue;
        digits.valueAsString(digitsText);
        time.valueAsString(timeText);
        groupValue.valueAsString(groupText);
        CvAgCDLFailure* record = failurePool_.getObject();
        record->init(mobile, digitsText, timeText, groupText);
        lastFailure_.insert(record);
    }
}
