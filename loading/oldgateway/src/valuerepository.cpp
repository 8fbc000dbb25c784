// The values' side of the repository protocol: reading a value from a repository and
// writing it back through the repository's operation for its kind.
#include "oldgateway/attdatetime.h"
#include "oldgateway/attrelation.h"
#include "oldgateway/attribute.h"
#include "oldgateway/repository.h"

namespace {
// Reads `value` when the repository still delivers, else makes it invalid; `check`
// tells whether the value is checked against its definition afterwards.
template <class V>
void readFrom(V& value, Repository& repository, AttributeDef* def, bool checkAlways) {
    if (!def || !repository.isReadable()) {
        value.valid(0);
        return;
    }
    repository.read(*def, value);
    if (checkAlways || value.valid()) value.checkValueAgainstPermitted(*def);
}
}  // namespace

AttString::AttString(Repository& repository, AttributeDef* def) {
    readFrom(*this, repository, def, true);
}
AttInt::AttInt(Repository& repository, AttributeDef* def) {
    readFrom(*this, repository, def, false);
}
AttDouble::AttDouble(Repository& repository, AttributeDef* def) {
    readFrom(*this, repository, def, true);
}
AttDate::AttDate(Repository& repository, AttributeDef* def) : _value(0UL) {
    readFrom(*this, repository, def, true);
}
AttTime::AttTime(Repository& repository, AttributeDef* def) : _value(0UL) {
    readFrom(*this, repository, def, true);
}
AttRelationMany::AttRelationMany(Repository& repository, AttributeDef* def) : AttRelationMany() {
    if (!def || !repository.isReadable()) {
        valid(0);
        return;
    }
    repository.read(*def, *this);
}
AttRelationOne::AttRelationOne(Repository& repository, AttributeDef* def) {
    if (!def || !repository.isReadable()) {
        valid(0);
        return;
    }
    repository.read(*def, *this);
}

void AttString::valueIntoRepository(AttributeDef& def, Repository& repository) {
    repository.write(def, *this);
}
void AttInt::valueIntoRepository(AttributeDef& def, Repository& repository) {
    repository.write(def, *this);
}
void AttDouble::valueIntoRepository(AttributeDef& def, Repository& repository) {
    repository.write(def, *this);
}
void AttDate::valueIntoRepository(AttributeDef& def, Repository& repository) {
    repository.write(def, *this);
}
void AttTime::valueIntoRepository(AttributeDef& def, Repository& repository) {
    repository.write(def, *this);
}
void AttRelationMany::valueIntoRepository(AttributeDef& def, Repository& repository) {
    repository.write(def, *this);
}
void AttRelationOne::valueIntoRepository(AttributeDef& def, Repository& repository) {
    repository.write(def, *this);
}

Attribute* AttributeDef::newValue(Repository& repository) {
    switch (_type) {
        case ATT_TYPE_DATE:
            return new AttDate(repository, this);
        case ATT_TYPE_FLOAT:
            return new AttDouble(repository, this);
        case ATT_TYPE_INT:
            return new AttInt(repository, this);
        case ATT_TYPE_RELATION:
            return new AttRelationOne(repository, this);
        case ATT_TYPE_RELATIONMANY:
            return new AttRelationMany(repository, this);
        case ATT_TYPE_STRING:
            return new AttString(repository, this);
        case ATT_TYPE_TIME:
            return new AttTime(repository, this);
        default:
            return nullptr;
    }
}
