// SQLRunner: runs one SQL statement on the caller's connection. The date-time scopes
// write their temporary-table rows through it; the traffic gateway implements it.
#pragma once

#include "kitext/rwestring.h"

class SQLRunner {
  public:
    virtual ~SQLRunner();
    virtual void executeSQL(RWEString sql) = 0;
};
