// The message of the CvException that an action raises, for tests that compare it (needs
// libkitext).
#pragma once

#include <string>

#include "kitext/exception.h"

namespace tvtest {

// `none` when the action raises nothing.
template <class Action>
std::string messageOf(Action action, const std::string& none = "(no exception)") {
    try {
        action();
    } catch (const CvException& e) {
        return e.why();
    }
    return none;
}

}  // namespace tvtest
