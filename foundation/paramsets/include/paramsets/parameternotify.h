// Variables that follow named parameters of the current parameter set. A notifier
// watches one to three names and reads them again whenever the manager loads or switches
// sets, the set changes, or a watched parameter is edited. Trace levels are bound this
// way, usually as static objects:
//
//   static int level = 0;
//   static IntParameterNotify levelNotify(level, "Trace.All", "Trace.Config");
//
// A static notifier made before the manager does nothing until the manager's
// constructor starts it. Notifications run on the thread that makes the change; they
// store the variable atomically (relaxed), so a switch read on another thread through
// ParameterNotify::current(variable) is race-free.
#pragma once

#include <vector>

#include "kitext/model.h"
#include "kitext/rwestring.h"

class CVConfiguration;
class Parameter;

class ParameterUser {
  public:
    virtual ~ParameterUser();
    // Called with the parameter whose value was taken.
    virtual void parameterChanged(Parameter* p) = 0;
};

class ParameterNotify : public RWEModelClient {
  public:
    ParameterNotify(const char* name1, const char* name2 = nullptr, const char* name3 = nullptr,
                    ParameterUser* user = nullptr);
    ~ParameterNotify() override;

    void registerInterest(const char* name);
    void doRegistration();
    // Registers every live notifier and reads its values, in creation order.
    static void startup();
    // Every live notifier (the list is made on first use and never destroyed).
    static std::vector<ParameterNotify*>& instances();
    // The value of a variable a notifier keeps, read atomically (relaxed).
    static int current(int& variable);

    int parameterCount() const { return static_cast<int>(names_.size()); }
    const RWEString& parameter(int i) const;  // bounds-checked (RWBoundsErr)
    CVConfiguration* configuration() const { return configuration_; }

    // Calls the user with the first watched parameter that exists.
    virtual void getValue();
    void updateFrom(RWEModel* model, RWEModelChangeType type) override;

  protected:
    // The watched parameter of the i-th name in the set looked at, or null.
    Parameter* resolve(int i) const;
    // The text form of `p` that the i-th name's qualifier selects.
    RWEString textOf(int i, const Parameter& p) const;

    std::vector<RWEString> names_;
    CVConfiguration* configuration_ = nullptr;
    ParameterUser* user_;
};

// The largest number among the watched parameters (starting from 0); "yes" and other
// non-numeric texts count as 1, empty texts and "no" as 0.
class IntParameterNotify : public ParameterNotify {
  public:
    IntParameterNotify(int& variable, const char* name1, const char* name2 = nullptr,
                       const char* name3 = nullptr, ParameterUser* user = nullptr);
    void getValue() override;
    // The number a parameter text stands for.
    static int textValue(const RWCString& text);

  private:
    int* variable_;
};

// The OR of the watched parameters: empty texts, "0" and "no" are 0, others 1.
class BooleanParameterNotify : public ParameterNotify {
  public:
    BooleanParameterNotify(int& variable, const char* name1, const char* name2 = nullptr,
                           const char* name3 = nullptr, ParameterUser* user = nullptr);
    void getValue() override;

  private:
    int* variable_;
};
