// A message of the task manager to the report group program: "task id|code|text".
#pragma once

#include "kitext/rwestring.h"

struct TaskManagerNotice {
    int taskId = 0;
    int code = 0;
    RWEString text;
};

// Cut at the first two "|" and ends at the first line end; the numbers are read as atoi
// reads them (0 without digits, the nearest limit beyond the int range).
TaskManagerNotice parseTaskManagerNotice(const RWEString& message);
