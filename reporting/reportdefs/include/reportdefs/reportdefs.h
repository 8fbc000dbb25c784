// What the report definitions share with the pieces built under them: the aggregation
// strategy of a report and the schema helper of their XML forms.
#pragma once

class CvXMLElement;

// 0 no aggregation, 1 element before time ("ElementAndTime"), 2 time before element
// ("TimeAndElement"), 3 the N-highest report kinds.
using AggregationStrategy = int;

// Appends to a "CLASS" element one "DATAMEMBER" with the attributes "Name" and "Type";
// a null name or type is written as the empty text.
void addToSchema(CvXMLElement* classElement, const char* name, const char* type);
