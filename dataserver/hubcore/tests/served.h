// A data server on a free loopback port serving the controllers a test adds, and the
// answers of the independent Python client (query_client.py) to requests sent to it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hubcore/dataserver.h"
#include "hubcore/querycontrollermanager.h"
#include "hubtest.h"
#include "testing/peer.h"

namespace hubtest {

struct ServedHub {
    // `add` adds the controllers to the manager before it is initialised.
    ServedHub(const std::string& values, const std::function<void(QueryControllerManager&)>& add)
        : parameters(values) {
        QueryControllerManager& manager = QueryControllerManager::getInstance();
        add(manager);
        EXPECT_TRUE(manager.initialise());
        server = std::make_unique<DataServer>("0", 0, 0);
        manager.setDataServer(*server);
        EXPECT_GT(server->port(), 0);
        serving = std::thread([this] { server->serveConnections(); });
    }
    ~ServedHub() {
        if (server) server->terminate();
        if (serving.joinable()) serving.join();
        server.reset();
        QueryControllerManager::destroyInstance();
    }
    std::string port() const { return std::to_string(server->port()); }

    // The answer texts (JSON-decoded) of the requests, asked in turn on one connection.
    std::vector<std::string> ask(const std::vector<std::string>& requests, int seconds = 60) {
        std::vector<std::string> args{port(), "seq"};
        args.insert(args.end(), requests.begin(), requests.end());
        return answers(args, requests.size(), seconds);
    }
    // The answers of n connections asking the request at the same time.
    std::vector<std::string> askAtOnce(int n, const std::string& request, int seconds = 60) {
        return answers({port(), "par", std::to_string(n), request}, static_cast<size_t>(n), seconds);
    }

    static std::string decode(const std::string& json);

    CurrentParameters parameters;
    std::unique_ptr<DataServer> server;
    std::thread serving;

  private:
    std::vector<std::string> answers(const std::vector<std::string>& args, size_t n, int seconds) {
        tvtest::PythonPeer peer(QUERY_CLIENT, args);
        std::vector<std::string> out;
        for (size_t i = 0; i < n; ++i) {
            const std::string line = peer.readLine(seconds);
            if (line.rfind("ANSWER ", 0) != 0) {
                ADD_FAILURE() << "client: " << line << "\n" << peer.rest();
                break;
            }
            const size_t space = line.find(' ', 7);
            out.push_back(decode(line.substr(space + 1)));
        }
        return out;
    }
};

// JSON string literal (as json.dumps writes it) to its text.
inline std::string ServedHub::decode(const std::string& json) {
    std::string out;
    if (json.size() < 2 || json.front() != '"') return json;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        char c = json[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        c = json[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'u': {
                const unsigned v = static_cast<unsigned>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
                out += static_cast<char>(v);
                i += 4;
                break;
            }
            default: out += c;
        }
    }
    return out;
}

}  // namespace hubtest
