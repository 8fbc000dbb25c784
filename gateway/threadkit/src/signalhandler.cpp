#include "threadkit/signalhandler.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

int ThreadSignalHandlerClient::handleSignal(ThreadSignalHandler*, int) {
    shouldExit(1);
    return 1;
}

sigset_t ThreadSignalHandler::watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
    return set;
}

ThreadSignalHandler::~ThreadSignalHandler() {
    stopSignalThread();
}

void ThreadSignalHandler::startSignalThread() {
    if (_thread.joinable()) return;
    const sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, &_savedMask);
    _starter = std::this_thread::get_id();
    _stop = false;
    _thread = std::thread([this] { run(); });
}

void ThreadSignalHandler::stopSignalThread() {
    if (!_thread.joinable()) return;
    _stop = true;
    _thread.join();
    if (std::this_thread::get_id() == _starter) {
        // A signal that came in after the thread ended stays pending; it is taken here so
        // that unblocking does not deliver it with its default action.
        const sigset_t set = watchedSignals();
        const timespec none{0, 0};
        while (sigtimedwait(&set, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &_savedMask, nullptr);
    }
}

void ThreadSignalHandler::run() {
    const sigset_t set = watchedSignals();
    // The thread itself keeps the signals blocked: it takes them with sigtimedwait.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const timespec pause{0, 250 * 1000 * 1000};
    while (!_stop.load()) {
        const int sig = sigtimedwait(&set, nullptr, &pause);
        if (sig > 0) _client.handleSignal(this, sig);
    }
}
