// The gateway data server child of the name tests (udrmaker_gwhost, its path in GWHOST):
// one standard package per class (Id INT, Name and LocalId STRING, a unique hashed index on
// Id) read from a fixture table of the test database.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/database.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace udrtest {

class GatewayHost {
  public:
    ~GatewayHost() {
        if (child) child->stop(100);
    }
    // Starts the child over the classes (name, table); its address "port@127.0.0.1".
    std::string start(tvtest::ScratchDir& dir, const std::vector<std::pair<std::string, std::string>>& classes) {
        const std::string login = "SID=\"" + std::string(tvtest::TestDatabase::instance().name()) + "\" User=\"" +
                                  std::string(tvtest::envText("DBUSER").data()) + "\"";
        std::string schema;
        std::string repository;
        for (const auto& [name, table] : classes) {
            schema += "<CLASS Name=\"" + name +
                      "\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/><DATAMEMBER Name=\"Name\" Type=\"STRING\"/>"
                      "<DATAMEMBER Name=\"LocalId\" Type=\"STRING\"/><INDEX Name=\"byId\" Method=\"hashed\""
                      " Constraint=\"unique\"><DATAMEMBER Name=\"Id\"/></INDEX></CLASS>";
            repository += "<CLASS Name=\"" + name + "\" " + login + " Condition=\"FROM " + table +
                          " ORDER BY id\"><DATAMEMBER Name=\"Id\"/><DATAMEMBER Name=\"Name\"/>"
                          "<DATAMEMBER Name=\"LocalId\"/></CLASS>";
        }
        const std::string definition =
            dir.write("gateway.xml", "<RESPONSE><DATASET Separator=\"|\"><SCHEMA>" + schema +
                                         "</SCHEMA><REPOSITORY Type=\"DATABASE\">" + repository +
                                         "</REPOSITORY></DATASET></RESPONSE>");
        path = std::make_unique<tvtest::EnvVar>(
            "PATH", std::string(tvtest::envText("TELVORA_SOURCE_DIR").data()) + "/scripts:" +
                        tvtest::envText("PATH").data());
        child = std::make_unique<tvtest::Child>(std::vector<std::string>{GWHOST, definition});
        // Its trace lines come first.
        for (std::string line = child->readLine(60); !line.empty(); line = child->readLine(60))
            if (line.rfind("PORT ", 0) == 0) return line.substr(5) + "@127.0.0.1";
        ADD_FAILURE() << "no port from the data server: " << child->rest();
        return std::string();
    }

    std::unique_ptr<tvtest::EnvVar> path;
    std::unique_ptr<tvtest::Child> child;
};

}  // namespace udrtest
