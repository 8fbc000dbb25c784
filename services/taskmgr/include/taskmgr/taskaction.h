// TaskAction: what the task manager knows of one task type: its dequeue and finish
// agents (either may be null), its program and the recipients of its job-end mail. It
// compares, sorts and hashes as its task type. It does not own its agents.
#pragma once

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class DequeueTriggerAgent;
class TaskEndAgent;

class TaskAction : public RWCollectableInt {
  public:
    TaskAction(int taskType, DequeueTriggerAgent* trigger, TaskEndAgent* end, RWEString program,
               RWEString emailNotification);
    ~TaskAction() override;

    int taskType() const { return value(); }
    DequeueTriggerAgent* triggerAgent() const { return _triggerAgent; }
    TaskEndAgent* endAgent() const { return _endAgent; }
    RWEString program() const { return _program; }
    RWEString emailNotification() const { return _emailNotification; }

  private:
    DequeueTriggerAgent* _triggerAgent;
    TaskEndAgent* _endAgent;
    RWEString _program;
    RWEString _emailNotification;
};
