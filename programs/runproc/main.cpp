// runproc: the task program that runs one job's stored procedure for the task manager.
// Exit status 0 when the procedure said success and its status rows hold no database
// error, 255 otherwise.
#include "taskprograms/procenv.h"

int main(int argc, char** argv) {
    return taskProgramMain("runproc", argc, argv, [](Selector* s) { return std::make_unique<ProcEnv>(s); });
}
