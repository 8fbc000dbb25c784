// qsx: the study program. The task manager starts one per job of vendor studies; it runs the
// job's study tasks and reports each and the job as a whole. Exit status 0 when no failure
// was recorded, 255 otherwise.
#include "qsxstudy/qsxprocessor.h"

int main(int argc, char** argv) {
    qsxMain(argc, argv);
}
