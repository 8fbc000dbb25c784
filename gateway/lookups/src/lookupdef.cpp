// Lookup definitions and the making of their instances.
#include "lookups/lookupdef.h"

#include "lookups/lookupinstance.h"
#include "tracelog/trace.h"

namespace {
const CvEnvironment defTrace("CV_LOOKUP_DEF_TRACE");
}  // namespace

CvLookupDef::CvLookupDef(const RWEString& name) : RWCollectableString(name) {}
CvLookupDef::~CvLookupDef() = default;

CvGatewayLookupDef::CvGatewayLookupDef(const RWEString& name) : CvLookupDef(name) {}
CvGatewayLookupDef::~CvGatewayLookupDef() = default;

SmartPtr<CvLookupInstanceBody> CvGatewayLookupDef::createLookupInstance() {
    SmartPtr<CvLookupInstanceBody> instance(new CvGatewayLookupInstanceBody(this));
    if (defTrace) {
        RWEString text("def name: ");
        text += name();
        text += ", instance created";
        CvTraceStatic::output("CvLookupManager::createLookupInstance()", text.data());
    }
    return instance;
}
