// The status code written with a job's or a task's status text.
#pragma once

enum JobStatusCode {
    JobStatusFinished = 4,
    JobStatusFailed = 5,
    JobStatusStarting = 1000,
    JobStatusRunning = 1002,  // running, collecting or cleaning up
};
