// Progress: the progress of a long task as a value within a range, an optional step and
// an abort request that the task polls. Subclasses show it; the base keeps the numbers.
#pragma once

class Progress {
  public:
    Progress(double minimum, double maximum);
    virtual ~Progress();

    // Sets the value when it lies within the range; other values are ignored.
    virtual void progress(double value);
    // Back to the minimum, with no abort request and no step.
    virtual void reset();
    virtual double currentValue() { return value_; }
    virtual int isAborted() { return aborted_; }
    virtual void abort() { aborted_ = 1; }
    virtual void title(const char*) {}
    virtual void step(double step) { step_ = step; }
    virtual double currentStep() { return step_; }
    // Advances by the step when one is set.
    virtual Progress& operator++();

    static constexpr double noStep = -1.0;

  private:
    int aborted_ = 0;
    double value_;
    double minimum_;
    double maximum_;
    double step_ = noStep;
};
