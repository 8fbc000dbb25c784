// A value factory for pooled double bodies, shared by the benchmarks.
#pragma once

#include "formula/literals.h"
#include "formula/valuepool.h"

class DoubleFactory : public CvValueFactory {
  public:
    CvValueBody* newValue(AttributeType, CvValuePool* pool) override {
        auto* body = new CvExpDoubleAttr(0.0);
        body->pool(pool);
        return body;
    }
};
