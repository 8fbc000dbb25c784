// A service monitor in a process of its own, for tests that lower its descriptor limit:
//
//   registry_host IDENTIFY_SECONDS [FREE]
//
// prints "PORT n" once it listens and serves until it is ended. With FREE, it then takes
// every descriptor it can but FREE, as a host short of descriptors would have.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "serviceregistry/monitor.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    CvServiceMonitor monitor("0");
    monitor.identifyTimeout(std::atoi(argv[1]));
    monitor.startup();
    while (monitor.boundPort() <= 0) ::usleep(10000);
    std::vector<int> held;
    if (argc > 2) {
        // The sanitizers' first check of a type needs descriptors: write to the error
        // stream once while there are some.
        std::cerr << "registry_host: listening" << std::endl;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
        for (int i = 0; i < std::atoi(argv[2]) && !held.empty(); ++i) {
            ::close(held.back());
            held.pop_back();
        }
    }
    std::printf("PORT %d\n", monitor.boundPort());
    std::fflush(stdout);
    while (monitor.ok()) ::usleep(100000);
    return 1;
}
