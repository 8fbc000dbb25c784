#include "aggengine/agcolumns.h"

#include <memory>

#include "aggengine/agactions.h"
#include "formula/literals.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"

CvAgDoubleColDef::~CvAgDoubleColDef() = default;

void CvAgDoubleColDef::buildResultColumns(CvPackage* result) {
    resultType(DOUBLE);
    CvAgColDef::buildResultColumns(result);
}

CvValue CvAgDoubleColDef::getNullReplacement(RWEString text) {
    if (text.isNull()) return CvValue();
    return CvExpAttrFactory::create(DOUBLE, text);
}

CvAgCountColDef::~CvAgCountColDef() = default;

CvAgActionDef* CvAgCountColDef::createAction() {
    return new CvAgCountActionDef(this);
}

CvAgCountUniqueColDef::~CvAgCountUniqueColDef() = default;

CvAgActionDef* CvAgCountUniqueColDef::createAction() {
    return new CvAgCountUniqueActionDef(this);
}

CvAgSumColDef::~CvAgSumColDef() = default;

CvAgActionDef* CvAgSumColDef::createAction() {
    return new CvAgSumActionDef(this);
}

void CvAgSumColDef::checkActionTypes(RWTValOrderedVector<AttributeType> types) {
    if (types.entries() == 0) return;
    resultType(types[0]);
    for (size_t i = 1; i < types.entries(); ++i)
        if (!CvValue::isNumericType(types[i]))
            throw CvException("Value type of column " + name() + " is not numeric.");
}

CvAgMinMaxColDef::~CvAgMinMaxColDef() = default;

CvAgActionDef* CvAgMinMaxColDef::createAction() {
    if (max_) return new CvAgMaxActionDef(this);
    return new CvAgMinActionDef(this);
}

CvValue CvAgMinMaxColDef::getNullReplacement(RWEString text) {
    if (text.isNull()) return CvValue();
    return CvExpAttrFactory::create(resultType(), text);
}

void CvAgMinMaxColDef::checkActionTypes(RWTValOrderedVector<AttributeType> types) {
    if (types.entries() == 0) return;
    AttributeType settled = types[0];
    resultType(settled);
    for (size_t i = 1; i < types.entries(); ++i) {
        const AttributeType t = types[i];
        if (t == settled) continue;
        if (!CvValue::isNumericType(t))
            throw CvException("Error : Value types are not consistent. ");
        if (!CvValue::isNumericType(settled))
            throw CvException("Error : Value types of column are not consistent. ");
        if (t > settled) settled = t;
    }
    resultType(settled);
}

CvAgSilentRetriesColDef::~CvAgSilentRetriesColDef() = default;

CvAgActionDef* CvAgSilentRetriesColDef::createAction() {
    return new CvAgSilentRetriesActionDef(this);
}

void CvAgSilentRetriesColDef::buildResultColumns(CvPackage* result) {
    resultType(DOUBLE);
    CvColumn* column = result->column(name());
    if (!column) column = result->addAttributeColumn(name(), DOUBLE);
    columnMap()->defaultColumnName(name());
    columnMap()->setDefaultColumn(column);
}

void registerAggregationColumns(CvAgColDefFactory& factory) {
    // The factory takes a prototype only when its name is new.
    auto add = [&factory](const char* type, CvAgColDef* prototype) {
        std::unique_ptr<CvAgColDef> owned(prototype);
        factory.registerType(type, owned.get());
        owned.release();
    };
    add("COUNT", new CvAgCountColDef);
    add("COUNTUNIQUE", new CvAgCountUniqueColDef);
    add("SUM", new CvAgSumColDef);
    add("MIN", new CvAgMinMaxColDef(false));
    add("MAX", new CvAgMinMaxColDef(true));
    add("SILENTRETRIES", new CvAgSilentRetriesColDef);
}
