// A base pair for hand-written handle/body classes: a body counts the handles that hold
// it (under its own lock) and is deleted when the last handle lets go.
#pragma once

#include "kit/collectable.h"
#include "kit/sync.h"

class CvSimpleBody : public RWCollectable {
  public:
    CvSimpleBody() = default;
    // A copy has its own lock and no handles: the count is never copied.
    CvSimpleBody(const CvSimpleBody&) : RWCollectable() {}
    CvSimpleBody& operator=(const CvSimpleBody&) { return *this; }
    ~CvSimpleBody() override;

    int references() const;

  private:
    friend class CvSimpleHandle;
    void addReference();
    int removeReference();  // the count afterwards

    mutable RWMutexLock monitor_;
    int references_ = 0;
};

class CvSimpleHandle {
  public:
    CvSimpleHandle() = default;
    explicit CvSimpleHandle(CvSimpleBody* body);
    CvSimpleHandle(const CvSimpleHandle& other);
    virtual ~CvSimpleHandle();
    CvSimpleHandle& operator=(const CvSimpleHandle& other);

    int isValid() const { return body_ != nullptr; }
    CvSimpleBody* body() const { return body_; }

  private:
    void release();
    CvSimpleBody* body_ = nullptr;
};
