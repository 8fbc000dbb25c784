// What a report definition asks of the data its engine has cached: the display name of
// an entity. The report engine implements it.
#pragma once

#include "kitext/rwestring.h"

class ReportDefData {
  public:
    virtual ~ReportDefData();
    virtual RWEString entityName(const RWEString& entityId) = 0;
};
