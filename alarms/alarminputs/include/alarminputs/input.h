// CvSaInput: a source of alarm jobs that the job generator owns and serves on its thread.
#pragma once

#include "kit/collectable.h"

class CvSaInput : public RWCollectable {
  public:
    CvSaInput() = default;
    CvSaInput(const CvSaInput&) = delete;
    CvSaInput& operator=(const CvSaInput&) = delete;
    ~CvSaInput() override;

    // Called by the generator after each pass of its dispatcher, outside the pass: the
    // input may release what the pass finished with. Nothing by default.
    virtual void dispatched();
};
