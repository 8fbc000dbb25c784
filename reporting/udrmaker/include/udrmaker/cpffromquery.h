// CPFFromQuery: the bulk XML query that runs a message report's statement: blocks of 1000
// rows, values separated by "|".
#pragma once

#include "dbrepo/xmlbulkquery.h"

class CPFFromQuery : public XMLBulkQuery {
  public:
    CPFFromQuery(RWDBConnection connection, const RWEString& name, const RWEString& dateTimeFormat);
    ~CPFFromQuery() override;

    char dataSeparator() override;
};
