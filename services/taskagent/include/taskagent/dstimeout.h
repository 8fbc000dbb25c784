// The time a task program waits for a data server's answer.
#pragma once

// Milliseconds: `seconds` when positive, else PM_DS_TIMEOUT when it holds a positive number
// of seconds, else 600 s; clamped to INT_MAX milliseconds, never wrapped.
int taskDataServerTimeoutMillis(long long seconds = 0);
