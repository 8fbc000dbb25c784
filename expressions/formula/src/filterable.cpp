#include "formula/filterable.h"

#include "kitext/exception.h"

Filterable::Filterable(CvFilterableBody* body) : _body(body) {
    if (_body) _body->_references.addReference();
}

Filterable::Filterable(const Filterable& other) : Filterable(other._body) {}

Filterable& Filterable::operator=(const Filterable& other) {
    // Take the new reference before dropping the old one: both may be the same body.
    CvFilterableBody* old = _body;
    _body = other._body;
    if (_body) _body->_references.addReference();
    if (old && old->_references.removeReference() == 0) delete old;
    return *this;
}

Filterable::~Filterable() {
    if (_body && _body->_references.removeReference() == 0) delete _body;
}

RWEString Filterable::idValue() const {
    return _body->idValue();
}
CvValue Filterable::idAttribute() const {
    return CvValue(_body->idAttribute());
}
CvValue Filterable::attrGet(const char* name) const {
    return CvValue(_body->attrGet(name));
}
CvValue Filterable::attrGet(const int index) const {
    return CvValue(_body->attrGet(index));
}
CvValue Filterable::specAttrGet(TraversalSpec& spec, int depth, int resolveSpecial) const {
    return CvValue(_body->specAttrGet(spec, depth, resolveSpecial));
}
int Filterable::attrIndex(const char* name) const {
    return _body->attrIndex(name);
}
int Filterable::attrExists(const char* name) const {
    return _body->attrExists(name);
}
int Filterable::nAttributes() const {
    return _body->nAttributes();
}
FilterableCollection* Filterable::collection() const {
    return _body->collection();
}
int Filterable::specAttrsGet(TraversalSpec& spec, CvValueCollection& values, int depth,
                             int resolveSpecial) const {
    return _body->specAttrsGet(spec, values, depth, resolveSpecial);
}
int Filterable::filterablesGet(TraversalSpec& spec, RWEUniqueInsertor& out, int depth,
                               int resolveSpecial) const {
    return _body->filterablesGet(spec, out, depth, resolveSpecial);
}
Filterable Filterable::filterableGet(TraversalSpec& spec, int depth, int resolveSpecial) const {
    return Filterable(_body->filterableGet(spec, depth, resolveSpecial));
}

CvFilterableBody::~CvFilterableBody() = default;

CvFilterableBody* CvFilterableBody::filterableGet(TraversalSpec&, int, int) {
    throw CvException("Error CvFilterableBody::filterableGet() called.");
}

int CvFilterableBody::filterablesGet(TraversalSpec&, RWEUniqueInsertor&, int, int) {
    throw CvException("Error CvFilterableBody::filterablesGet() called.");
}

FilterableCollection::~FilterableCollection() = default;

TraversalSpec* FilterableCollection::generateSpecWithSpecial(const char* path, RWEString* title,
                                                             RWEString* message,
                                                             int relationAsAttribute) {
    return generateSpec(path, title, message, relationAsAttribute, 0, 0);
}

int FilterableCollection::postponeExpressionBuild(RWEString, int) {
    return 0;
}

int FilterableCollection::getAttrs(TraversalSpec&, CvValueCollection&, Filter*) {
    return 0;
}

int FilterableCollection::getFilterables(TraversalSpec&, RWEUniqueInsertor&, Filter*) {
    return 0;
}
