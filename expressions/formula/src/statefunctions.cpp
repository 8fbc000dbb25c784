#include "functions/statefunctions.h"

#include "formula/expstate.h"
#include "formula/literals.h"
#include "kitext/collectables.h"
#include "kitext/exception.h"

CvValue CvExpStaticStateFunction::evaluateCall(const CvValue*, Filterable*, CvExpState* state) {
    CvValue value;
    if (state && _stateIndex >= 0) {
        RWCollectable* item = state->find(_stateIndex);
        if (item) value = read(item);
    }
    if (value.isNull())
        throw CvException(RWEString("Invalid use of ") + className() +
                          " for stateIndex: " + RWEString(_stateIndex));
    return value;
}

int CvExpStaticStateFunction::optimise(CvExpState*) {
    setLinearPolynomial();
    return isConstant();
}

CvValue CvExpStaticDoubleFunction::read(RWCollectable* item) const {
    const auto* number = dynamic_cast<const RWECollectableDouble*>(item);
    return number ? CvValue(new CvExpDoubleAttr(number->value())) : CvValue();
}

CvValue CvExpStaticIntFunction::read(RWCollectable* item) const {
    const auto* number = dynamic_cast<const RWCollectableInt*>(item);
    return number ? CvValue(new CvExpIntAttr(number->value())) : CvValue();
}
