// scenariomove: extracts user scenarios with their stored queries into a scenario file, or
// inserts the scenarios of such a file into another installation.
#include "scenariomove/migrateenv.h"

int main(int argc, char** argv) {
    return scenariomoveMain(argc, argv);
}
