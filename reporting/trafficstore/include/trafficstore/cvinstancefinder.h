// CvInstanceFinder: finds an instance's ancestor at an entity (implemented by the report
// engine's name finder).
#pragma once

class CvInstanceFinder {
  public:
    virtual ~CvInstanceFinder();
    // The id of the ancestor (or the instance itself) of instanceId at entityId.
    virtual int parentInstance(int instanceId, int entityId) = 0;
};
