// One accepted connection of the command server, waiting on the dispatcher for its
// request frame: served once the frame is complete, the connection ends or its time runs
// out. It never closes the descriptor itself: the server (or the job) does.
#pragma once

#include <chrono>

#include "sockipc/socketstream.h"

class CvSaClientServer;

class CvSaClientConnection : public ClientSocketStream {
  public:
    CvSaClientConnection(int fd, Dispatcher* dispatcher, CvSaClientServer& server);
    ~CvSaClientConnection() override;

    bool gather() override;
    int64_t dueIn() const override;
    void readable() override;

    int descriptor() const { return _fd; }
    // No complete frame came in time.
    bool expired() const { return _expired; }
    bool done() const { return _done; }
    // Unregisters and forgets the descriptor.
    void finish();

  private:
    CvSaClientServer& _server;
    int _fd;
    std::chrono::steady_clock::time_point _deadline;
    bool _expired = false;
    bool _done = false;
};
