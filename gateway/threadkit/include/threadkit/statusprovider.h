// CvStatusProvider: told by long operations (package loads, loader phases) after each step,
// so that whoever asked for the work can stop it: checkStatus throws to end the operation
// and returns to let it go on. The argument says whether the caller may be ended (non-zero)
// or only reports progress (0).
#pragma once

class CvStatusProvider {
  public:
    virtual ~CvStatusProvider() = default;
    virtual void checkStatus(int mayThrow) = 0;
};
