// dataserver: the data server host program. Its body is DataServerMain (libhubmain).
//   dataserver CONFIG [-logFile BASE] [-propFile FILE] [-exitWhenOrphaned]
//              [-mainService SERVICE] [-socket FD]
#include "hubmain/dataservermain.h"
#include "kitext/getdate.h"
#include "sysutil/version.h"

int main(int argc, char** argv) {
    dataServerAllocatorPolicy();
    // The local offset stays the one of the start for the whole run (unless
    // CV_ENABLE_DST_RULES is on): the wall-clock stamps of the database then map to times
    // and back unchanged, the hour a daylight-saving change skips included.
    const RWEZone zone;
    DataServerMain server;
    return server.main(argc, argv, RWEString(versionString("dataserver", "%Y/%m/%d %H:%M:%S")));
}
