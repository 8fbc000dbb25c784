#include "eventhub/eventserverhooks.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "tracelog/trace.h"

namespace {

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

EventServerHooks::TerminateHandler& terminateHandler() {
    static EventServerHooks::TerminateHandler h;
    return h;
}

std::map<std::string, EventServerHooks::InputFactory>& inputFactories() {
    static std::map<std::string, EventServerHooks::InputFactory> factories;
    return factories;
}

EventServerHooks::InformerFactory& informerFactorySlot() {
    static EventServerHooks::InformerFactory f;
    return f;
}

}  // namespace

void EventServerHooks::setTerminateHandler(TerminateHandler handler) {
    std::lock_guard<std::mutex> lock(hookMutex());
    terminateHandler() = std::move(handler);
}

void EventServerHooks::requestTerminate() {
    TerminateHandler handler;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        handler = terminateHandler();
    }
    if (handler) {
        handler();
        return;
    }
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cerr << "EventServer: termination requested; no terminate handler installed, sending SIGTERM"
                  << std::endl;
    }
    ::kill(::getpid(), SIGTERM);
}

void EventServerHooks::registerInputFactory(const RWEString& entryName, InputFactory factory) {
    std::lock_guard<std::mutex> lock(hookMutex());
    const std::string name(entryName.data(), entryName.length());
    if (factory)
        inputFactories()[name] = std::move(factory);
    else
        inputFactories().erase(name);
}

EventServerHooks::InputFactory EventServerHooks::inputFactory(const RWEString& entryName) {
    std::lock_guard<std::mutex> lock(hookMutex());
    const auto it = inputFactories().find(std::string(entryName.data(), entryName.length()));
    return it == inputFactories().end() ? InputFactory() : it->second;
}

void EventServerHooks::setInformerFactory(InformerFactory factory) {
    std::lock_guard<std::mutex> lock(hookMutex());
    informerFactorySlot() = std::move(factory);
}

EventServerHooks::InformerFactory EventServerHooks::informerFactory() {
    std::lock_guard<std::mutex> lock(hookMutex());
    return informerFactorySlot();
}
