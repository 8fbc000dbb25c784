// CvQueryFielder: what receives the select columns of a hierarchy manager (name, type and
// SQL expression of each), so that another component can describe the statement's answer.
#pragma once

#include "kitext/rwestring.h"

class CvQueryFielder {
  public:
    virtual ~CvQueryFielder() = default;
    virtual void addField(const RWEString& name, const RWEString& type, const RWEString& expression) = 0;
};
