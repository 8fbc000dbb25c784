#include "gwmodel/cleaners.h"

#include "gwmodel/package.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "tracing.h"

namespace {

CvEnvironment cleanerTrace("CVG_CLEANER_TRACE");

void trace(CvPackage& package, const char* function, const RWEString& message) {
    if (cleanerTrace) gwmodel::traceTo(package.logUser(), function, message);
}

}  // namespace

CvPackageCleaner::~CvPackageCleaner() = default;
CvSegmentCleaner::~CvSegmentCleaner() = default;
CvDefragSegmentCleaner::~CvDefragSegmentCleaner() = default;

void CvSegmentCleaner::clean(CvPackage& package) {
    const char* const function = "CvSegmentCleaner::clean";
    trace(package, function, "Cleaning segments for package " + package.collectionName());
    const int n = package.numDataSegments();
    RWBitVec inUse(static_cast<size_t>(n > 0 ? n : 0));
    for (const CvObjectBody* o : package.objects().objects())
        if (o->rowRef().segment < n) inUse.setBit(o->rowRef().segment);

    CvObjectList kept(static_cast<unsigned>(package.freeList().entries()));
    for (CvObjectBody* o : package.freeList().objects())
        if (o->rowRef().segment < n && inUse.testBit(o->rowRef().segment)) kept.append(o);
    package.clearFreeList();
    package.freeObjects(kept);

    for (int s = n - 1; s >= 0; --s) {
        if (inUse.testBit(static_cast<size_t>(s))) continue;
        trace(package, function, RWEString::format("Deleting segment %d in package ", s) +
                            package.collectionName());
        package.deleteSegment(s);
    }
}

void CvDefragSegmentCleaner::clean(CvPackage& package) {
    trace(package, "CvDefragSegmentCleaner::clean",
          "Cleaning segments for package " + package.collectionName());
    if (package.nColumns() == 0)
        throw CvException("Package " + package.collectionName() + " doesn't have a column!");
}

CvCompoundCleaner::CvCompoundCleaner(CvPackageCleaner* first) {
    if (first) addCleaner(first);
}

CvCompoundCleaner::~CvCompoundCleaner() = default;

void CvCompoundCleaner::addCleaner(CvPackageCleaner* cleaner) {
    cleaners_.emplace_back(cleaner);
}

void CvCompoundCleaner::clean(CvPackage& package) {
    for (const auto& c : cleaners_) c->clean(package);
}

CvPackageCleanerFactory::~CvPackageCleanerFactory() = default;

CvPackageCleaner* CvPackageCleanerFactory::createCleaner(const RWEString& name) {
    if (name == "Segment") return new CvSegmentCleaner();
    if (name == "DefragSegment") return new CvDefragSegmentCleaner();
    throw CvException("Unknown package cleaner name: " + name);
}

CvPackageCleaner* CvPackageCleanerFactory::createDefault() {
    return new CvCompoundCleaner(createCleaner("Segment"));
}
