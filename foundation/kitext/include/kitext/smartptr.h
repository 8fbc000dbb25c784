// SmartPtr<T>: the system's counted pointer. The count lives in a small shared block
// beside the object (an atomic count and the object pointer); copies share the block,
// the last holder deletes the object, and detach() hands the object back to a sole
// holder. Copies of one family may be made and dropped in different threads.
#pragma once

#include "kit/exceptions.h"
#include "kit/sync.h"

template <class T>
class SmartPtr {
  public:
    struct CountedPtr {
        explicit CountedPtr(T* object) : count(1), pointer(object) {}
        RWAtomicReferenceCount count;
        T* pointer;
    };

    SmartPtr(T* object = nullptr)  // NOLINT: implicit, as a plain pointer converts
        : counted_(object ? new CountedPtr(object) : nullptr) {}
    SmartPtr(const SmartPtr& other) : counted_(nullptr) { attachCountedPtr(other.counted_); }
    ~SmartPtr() { detachCountedPtr(); }

    SmartPtr& operator=(const SmartPtr& other) {
        if (other.counted_ == counted_) return *this;
        // Share the new block before letting the old one go: dropping the old object
        // may destroy `other`.
        CountedPtr* old = counted_;
        attachCountedPtr(other.counted_);
        release(old);
        return *this;
    }
    // Taking the object this pointer already holds changes nothing.
    SmartPtr& operator=(T* object) {
        if (get() == object) return *this;
        CountedPtr* old = counted_;
        counted_ = object ? new CountedPtr(object) : nullptr;
        release(old);
        return *this;
    }

    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    T* get() const { return counted_ ? counted_->pointer : nullptr; }
    operator T*() const { return get(); }  // NOLINT: the plain pointer

    void attachCountedPtr(CountedPtr* block) {
        if (block) block->count.addReference();
        counted_ = block;
    }
    void detachCountedPtr() {
        CountedPtr* block = counted_;
        counted_ = nullptr;
        release(block);
    }

    // Gives up ownership. The sole holder gets the object back undeleted; a shared
    // pointer throws RWxmsg, having already dropped its own share.
    T* detach() {
        CountedPtr* block = counted_;
        counted_ = nullptr;
        if (!block) return nullptr;
        if (block->count.removeReference() != 0)
            throw RWxmsg("Internal error: detaching multiply referenced pointer.");
        T* object = block->pointer;
        delete block;
        return object;
    }

    int references() const { return counted_ ? static_cast<int>(counted_->count.references()) : 0; }

  private:
    static void release(CountedPtr* block) {
        if (block && block->count.removeReference() == 0) {
            delete block->pointer;
            delete block;
        }
    }

    CountedPtr* counted_;
};
