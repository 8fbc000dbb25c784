#include "taskprograms/pmregistration.h"

#include "pmlink/pmlink.h"

PMRegistration::PMRegistration() = default;

PMRegistration::~PMRegistration() = default;

void PMRegistration::connect(const char* program, const RWEString& activity) {
    if (_address.isNull()) return;
    auto link = std::make_unique<PMLink>(program, _address, "transient");
    link->connect();
    _link = std::move(link);
    setActivity(activity);
}

void PMRegistration::setActivity(const RWEString& activity) {
    if (_link && !activity.isNull()) _link->setActivity(activity);
}
