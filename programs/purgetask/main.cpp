// purgetask: the task program that removes expired report files, their rows and the
// tasks' temporary gateway folders. Exit status 0 when every file is gone, 255 otherwise.
#include "taskprograms/purgeenv.h"

int main(int argc, char** argv) {
    return taskProgramMain("purgetask", argc, argv, [](Selector* s) { return std::make_unique<PurgeEnv>(s); });
}
