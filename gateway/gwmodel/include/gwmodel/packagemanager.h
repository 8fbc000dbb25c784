// What a package may ask of its gateway: sibling collections by name, the objects in focus
// of expressions, and the registry of gateway event listeners.
#pragma once

#include <vector>

class CvGatewayEvent;
class CvPackage;
class FilterableCollection;
class RWCRegexp;
class RWOrdered;
class CvFilterableBody;

class CvPackageManager {
  public:
    CvPackageManager() = default;
    CvPackageManager(const CvPackageManager&) = default;
    CvPackageManager& operator=(const CvPackageManager&) = default;
    virtual ~CvPackageManager();

    virtual FilterableCollection* findCollection(const char* name) = 0;
    // Adds the collections whose names match to `into`; answers how many were added.
    virtual int findMatchingFactories(RWCRegexp& pattern, RWOrdered& into) = 0;
    // No object is in focus by default: both answer null.
    virtual CvFilterableBody* primaryObject();
    virtual CvFilterableBody* selectedObject();
    // Listeners are not owned; a listener is removed by identity.
    virtual void registerEvent(CvGatewayEvent* listener);
    virtual void deregisterEvent(CvGatewayEvent* listener);

    // Tell every listener registered when the dispatch starts, in registration order; a
    // listener may deregister itself or others meanwhile (those are not called after).
    void dispatchPackageLoadEvents(CvPackage* package);
    void dispatchPackagePreChangeEvents(CvPackage* package);
    void dispatchPackagePostChangeEvents(CvPackage* package);
    void dispatchPackageUpdateEvents(CvPackage* package);
    const std::vector<CvGatewayEvent*>& listeners() const { return listeners_; }

  private:
    void dispatch(void (CvGatewayEvent::*callback)(CvPackage*), CvPackage* package);
    std::vector<CvGatewayEvent*> listeners_;
};
