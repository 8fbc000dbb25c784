// dataserver: the data server host program. Its body is DataServerMain (libhubmain).
//   dataserver CONFIG [-logFile BASE] [-propFile FILE] [-exitWhenOrphaned]
//              [-mainService SERVICE] [-socket FD]
#include "hubmain/dataservermain.h"
#include "sysutil/version.h"

int main(int argc, char** argv) {
    DataServerMain server;
    return server.main(argc, argv, RWEString(versionString("dataserver", "%Y/%m/%d %H:%M:%S")));
}
