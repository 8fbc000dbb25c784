// The message of the CvException that an action raises, for tests that compare it (needs
// libkitext).
#pragma once

#include <string>

#include "kitext/exception.h"

namespace tvtest {

template <class Action>
std::string messageOf(Action action) {
    try {
        action();
    } catch (const CvException& e) {
        return e.why();
    }
    return "(no exception)";
}

}  // namespace tvtest
