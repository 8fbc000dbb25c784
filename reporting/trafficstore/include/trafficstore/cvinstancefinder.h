// CvInstanceFinder: an instance's report name and its ancestor at an entity (implemented by
// the report engine's name finder).
#pragma once

#include "kitext/rwestring.h"

class CvInstanceFinder {
  public:
    virtual ~CvInstanceFinder();
    // The text under which reports show instanceId.
    virtual RWEString findName(int instanceId) = 0;
    // The id of the ancestor (or the instance itself) of instanceId at entityId.
    virtual int parentInstance(int instanceId, int entityId) = 0;
};
