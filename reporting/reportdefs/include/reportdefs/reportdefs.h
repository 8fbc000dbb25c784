// What the report definitions share with the pieces built under them: the aggregation
// strategy of a report and the schema helper of their XML forms.
#pragma once

#include "kitext/rwestring.h"

class CvXMLElement;

// 0 no aggregation, 1 element before time ("ElementAndTime"), 2 time before element
// ("TimeAndElement"), 3 the N-highest report kinds.
using AggregationStrategy = int;

// Appends to a "CLASS" element one "DATAMEMBER" with the attributes "Name" and "Type";
// a null name or type is written as the empty text.
void addToSchema(CvXMLElement* classElement, const char* name, const char* type);

// One value of a dataset row joined by `separator`: each separator character inside the
// value is written as DEL (127), which the row readers' tokenizers turn back.
RWEString rowValue(const RWEString& text, char separator = '|');
// A flag of a definition row: true when the text begins with Y, y, T, t or 1.
bool rowFlag(const RWEString& text);
