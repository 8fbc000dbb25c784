// Object tables of recursive stores; private to the kit.
#pragma once

class RWCollectable;

namespace kitpersist {
// Bytes a recursive store of obj writes within the current size count (nil: 4,
// an object already counted: 4, a new object: 8 + its binaryStoreSize()).
unsigned storeSize(const RWCollectable* obj);
}  // namespace kitpersist
