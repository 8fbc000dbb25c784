#include "taskmgr/taskaction.h"

TaskAction::TaskAction(int taskType, DequeueTriggerAgent* trigger, TaskEndAgent* end,
                       RWEString program, RWEString emailNotification)
    : RWCollectableInt(taskType),
      _triggerAgent(trigger),
      _endAgent(end),
      _program(std::move(program)),
      _emailNotification(std::move(emailNotification)) {}

TaskAction::~TaskAction() = default;
