#include "gwmodel/packagemanager.h"

#include <algorithm>

#include "gwmodel/events.h"

CvPackageManager::~CvPackageManager() = default;

CvFilterableBody* CvPackageManager::primaryObject() {
    return nullptr;
}

CvFilterableBody* CvPackageManager::selectedObject() {
    return nullptr;
}

void CvPackageManager::registerEvent(CvGatewayEvent* listener) {
    listeners_.push_back(listener);
}

void CvPackageManager::deregisterEvent(CvGatewayEvent* listener) {
    const auto at = std::find(listeners_.begin(), listeners_.end(), listener);
    if (at != listeners_.end()) listeners_.erase(at);
}

void CvPackageManager::dispatch(void (CvGatewayEvent::*callback)(CvPackage*),
                                CvPackage* package) {
    // The listeners registered when the dispatch starts, each once per registration; one
    // deregistered meanwhile (by itself or another) is not called any more.
    const std::vector<CvGatewayEvent*> registered = listeners_;
    for (CvGatewayEvent* l : registered)
        if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end())
            (l->*callback)(package);
}

void CvPackageManager::dispatchPackageLoadEvents(CvPackage* package) {
    dispatch(&CvGatewayEvent::packageLoadEvent, package);
}

void CvPackageManager::dispatchPackagePreChangeEvents(CvPackage* package) {
    dispatch(&CvGatewayEvent::packagePreChangeEvent, package);
}

void CvPackageManager::dispatchPackagePostChangeEvents(CvPackage* package) {
    dispatch(&CvGatewayEvent::packagePostChangeEvent, package);
}

void CvPackageManager::dispatchPackageUpdateEvents(CvPackage* package) {
    dispatch(&CvGatewayEvent::packageUpdateEvent, package);
}
