#include "aggcore/agpackage.h"

#include <cstring>
#include <functional>

#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "kit/sync.h"
#include "kitext/exception.h"

CvAgPackage::MapEntry::~MapEntry() = default;

CvAgPackage::CvAgPackage(const RWEString& name, CvPackageManager* manager, RWTime& time)
    : CvPackage(name, manager, nullptr),
      timeValue_(std::make_unique<CvExpTimeAttr>(time)),
      keyMap_(61, 2) {}

CvAgPackage::~CvAgPackage() {
    keyMap_.clearAndDestroy();
}

CvValuePool* CvAgPackage::createPool() {
    // The package's own block pool of poolBlock (512) bodies over an attribute factory.
    return CvPackage::createPool();
}

CvColumn* CvAgPackage::addAttributeColumn(const RWEString& name, AttributeType type) {
    CvColumn* column = CvPackage::addAttributeColumn(name, type);
    if (name == "Key")
        keyColumn_ = column;
    else if (name == "TSTAMP")
        timeStampColumn_ = column;
    return column;
}

CvAgPackage::MapEntry* CvAgPackage::findObject(const RWEString& key) {
    const RWCollectableString probe(key);  // made and hashed outside the lock
    const unsigned hash = probe.hash();
    RWMutexLock::LockGuard guard(packageLock());
    if (auto* found = static_cast<MapEntry*>(keyMap_.findHashed(&probe, hash))) return found;
    if (!keyColumn_ || !timeStampColumn_)
        throw CvException("CvAgPackage::findObject: the package " + name() +
                          " has no Key or TSTAMP column");
    CvObjectBody* object = createManagedObject();
    auto entry = std::make_unique<MapEntry>(key, object);
    keyMap_.insert(entry.get());
    MapEntry* made = entry.release();
    CvExpStringAttr keyValue(key);
    keyColumn_->setValue(object->rowRef(), &keyValue);
    timeStampColumn_->setValue(object->rowRef(), timeValue_.get());
    return made;
}

CvAgObjectValue::~CvAgObjectValue() = default;

void CvAgObjectValue::setValue(CvValue& value) {
    if (value_.body() == value.body()) return;
    value_ = value;
}

void CvAgObjectValue::init(CvObjectBody* object, CvValue& value) {
    object_ = object;
    setValue(value);
    column_ = nullptr;
}

void CvAgObjectValue::init(CvObjectBody* object, CvColumn* column, CvValue& value) {
    object_ = object;
    column_ = column;
    setValue(value);
}

void CvAgObjectValue::init(CvColumn* column, RWEString& key, CvValue& value) {
    object_ = nullptr;
    column_ = column;
    setValue(value);
    key_ = key;
}

int CvAgObjectValue::compareTo(const RWCollectable* other) const {
    const auto* o = static_cast<const CvAgObjectValue*>(other);
    const size_t n = std::min(key_.length(), o->key_.length());
    int c = n ? std::memcmp(key_.data(), o->key_.data(), n) : 0;
    if (c == 0 && key_.length() != o->key_.length()) c = key_.length() < o->key_.length() ? -1 : 1;
    if (c != 0) return c < 0 ? -1 : 1;
    std::less<const CvColumn*> before;
    if (before(column_, o->column_)) return -1;
    if (before(o->column_, column_)) return 1;
    return 0;
}

int CvAgObjectValue::sortFunction(const RWCollectable* a, const RWCollectable* b) {
    return static_cast<const CvAgObjectValue*>(a)->compareTo(b);
}
