// UdcTranslator: what the nodes of user-defined counter formulas ask of the dictionary.
#pragma once

#include "kitext/rwestring.h"

class UdcTranslator {
  public:
    virtual ~UdcTranslator();

    // The expression text computing counter `field` of `entity` on an object of the focal
    // collection `collection`; empty when the counter cannot be translated. The text may
    // itself hold counter references.
    virtual RWEString translateField(const RWEString& collection, const RWEString& entity,
                                     const RWEString& field) = 0;
    // Non-zero when the counter is a simple peg count; else 0 with the reason in `error`.
    virtual int isSimplePegCout(const RWEString& entity, const RWEString& field,
                                RWEString& error) = 0;
    // Non-zero with the name of the counter's field aggregated over time by `function`
    // ("TAvg", "TStddev") in `name`; else 0 with the reason in `error`.
    virtual int createAggregatedFieldName(const RWEString& entity, const RWEString& field,
                                          RWEString& name, const RWEString& function,
                                          RWEString& error) = 0;
    // The letter of the aggregator the field emits; "U" when unknown.
    virtual RWEString emitsAggregator(const RWEString& entity, const RWEString& field) = 0;
};
