// cvtm: the task manager; takes scheduled tasks from the database's queues and runs each
// as a child program joined by a socket pair, or hands it to a socket service.
#include "taskmgr/taskmanagerenv.h"

int main(int argc, char** argv) {
    return cvtmMain(argc, argv);
}
