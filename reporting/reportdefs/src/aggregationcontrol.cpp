#include "reportdefs/aggregationcontrol.h"
#include "reportdefs/storedaggregationcontrol.h"

AggregationControlImp::~AggregationControlImp() = default;
RawAggregationControl::~RawAggregationControl() = default;
BusyHourControl::~BusyHourControl() = default;

AggregationController::AggregationController(AggregationControlImp* body) : _body(body) {
    _body->addReference();
}

AggregationController::AggregationController(const AggregationController& other) : _body(other._body) {
    _body->addReference();
}

AggregationController& AggregationController::operator=(const AggregationController& other) {
    if (_body == other._body) return *this;
    other._body->addReference();
    release();
    _body = other._body;
    return *this;
}

AggregationController::~AggregationController() { release(); }

void AggregationController::release() {
    if (_body->removeReference() == 0) delete _body;
}

StoredAggregationControl::~StoredAggregationControl() = default;
StoredBusyHourControl::~StoredBusyHourControl() = default;
StoredSummaryControl::~StoredSummaryControl() = default;
