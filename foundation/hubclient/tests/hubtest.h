// The stand-in data server of the client tests, as a child process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/peer.h"

namespace hubtest {

// The script fake_dataserver.py playing one scenario.
class FakeDataServer {
  public:
    explicit FakeDataServer(const std::string& scenario)
        : child_(FAKE_DATASERVER, {scenario}), port_(child_.awaitPort()) {}
    bool started() const { return !port_.empty(); }
    std::string address() const { return port_ + "@127.0.0.1"; }

    // Waits for the scenario to end: true when it passed. `queries` gets the texts the
    // server received.
    bool finish(std::vector<std::string>* queries = nullptr) {
        std::string out;
        const int status = child_.finish(60, &out);
        report_ = out;
        const size_t list = out.find("QUERIES\n");
        if (queries && list != std::string::npos) {
            queries->clear();
            size_t at = list + 8;
            for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
                const std::string line = out.substr(at, nl - at);
                if (line.empty() || line[0] != '"') break;
                queries->push_back(unquote(line));
            }
        }
        return status == 0 && out.find("\nok\n") != std::string::npos;
    }
    const std::string& report() const { return report_; }

  private:
    // A JSON string of the script's (only \" \\ \n \t and \u00XX escapes occur).
    static std::string unquote(const std::string& s) {
        std::string out;
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            if (s[i] != '\\') {
                out += s[i];
                continue;
            }
            const char c = s[++i];
            if (c == 'n')
                out += '\n';
            else if (c == 't')
                out += '\t';
            else if (c == 'u') {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 4), nullptr, 16));
                i += 4;
            } else
                out += c;
        }
        return out;
    }

    tvtest::PythonPeer child_;
    std::string port_;
    std::string report_;
};

}  // namespace hubtest
