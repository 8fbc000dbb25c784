// What the scripted parser's tests share: a parser stream of their own over the token
// readers (a file, or a pipe's read end), a data manager that keeps a copy of every
// section's objects when it is dispatched, a log whose errors answer by ActionOnError
// rules, and a parser on a data gateway from -dg text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "loader/parserscript.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "oldgateway/modelgateway.h"
#include "performparser.h"
#include "sysutil/erroraction.h"
#include "sysutil/tokenreader.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

namespace ldtest {

// The input of the next stream attached without a file name (a path), or a descriptor.
inline std::string& defaultInput() {
    static std::string path;
    return path;
}
inline int& defaultDescriptor() {
    static int fd = -1;
    return fd;
}

// A plain-file stream for the tests: the client's file (or the default input) through a
// TokenFile with the delimiters blank and tab.
class TokenFileStream : public ParserStream {
  public:
    using ParserStream::ParserStream;
    ~TokenFileStream() override { close(); }
    FileCracker* cracker() override { return _cracker.get(); }
    int attach() override {
        close();
        std::string name = getFilename().data();
        if (name.empty() || name == "-") name = defaultInput();
        if (defaultDescriptor() >= 0 && name.empty()) {
            _file = ::fdopen(defaultDescriptor(), "r");
        } else {
            _file = std::fopen(name.c_str(), "r");
            if (_file) _path = name;
        }
        if (!_file) return 0;
        _cracker = std::make_unique<TokenFile>(_file, " \t", 0);
        return attached();
    }
    int attached() override { return _cracker && (_cracker->isValid() || !_cracker->bufferUsedUp()); }
    std::string plainFilePath() override { return _path; }
    ParseMark startOfParse() override { return ParseMark(0, ++_passes); }
    ParseMark endOfParse(int) override { return ParseMark(0, _passes); }
    void endOfLoad(ParseMark& start, ParseMark& end) override { loads.emplace_back(start.first(), end.first()); }

    std::vector<std::pair<int, int>> loads;

  private:
    void close() {
        _path.clear();
        _cracker.reset();
        if (_file) std::fclose(_file);
        _file = nullptr;
    }
    std::unique_ptr<TokenFile> _cracker;
    FILE* _file = nullptr;
    std::string _path;
    int _passes = 0;
};

// A log whose errors go on or stop by the ActionOnError rules ("stop", "exit" and "abort"
// stop).
struct RuleLog : tvtest::SinkCapture {
    ActionOnError rules{this};
    // Notes past this many messages are dropped, errors kept (a parse that runs away keeps
    // its memory bounded).
    size_t limit = static_cast<size_t>(-1);
    void log(const char* text, VerbosityLevel level) override {
        if (level == 1 || messages.size() < limit) SinkCapture::log(text, level);
    }
    ErrorResponse logError(const char* text, const char*) override {
        log(text, 1);
        return ErrorResponse(rules.actionForError("", text) >= 3 ? 0 : 1, 1);
    }
    // The messages logged as errors.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < messages.size(); ++i)
            if (levels[i] == 1) out.push_back(messages[i]);
        return out;
    }
};

// The values of every object of a package: attribute name to value text ("" for null).
using ObjectValues = std::map<std::string, std::string>;

inline std::vector<ObjectValues> objectsOf(ModelFactory* package) {
    std::vector<ObjectValues> out;
    if (!package) return out;
    package->endOfDictionaryBuild();
    for (AttributeDictionary* o : package->objects()) {
        ObjectValues values;
        for (size_t i = 1; i < package->entries(); ++i) {
            AttributeDef* def = (*package)[i];
            const Attribute* a = o->const_fetch(def);
            values[def->name().data()] = a && !a->isNull() ? a->valueAsString().data() : "";
        }
        out.push_back(values);
    }
    return out;
}

// Keeps what a section held when it was dispatched.
struct SectionManager : LoaderDataManager {
    SectionManager() : LoaderDataManager(nullptr) {}
    DataGateway* gateway = nullptr;
    std::vector<std::string> watched;
    std::vector<std::map<std::string, std::vector<ObjectValues>>> sections;
    int drops = 0;
    int queueTable(PerformTableHandle) override { return 1; }
    int dispatchTables() override {
        std::map<std::string, std::vector<ObjectValues>> s;
        for (const std::string& name : watched) s[name] = objectsOf(gateway->findModelFactory(name.c_str()));
        sections.push_back(s);
        return 1;
    }
    void dropAllConnections() override { ++drops; }
};

// A parser of loader "k9" (table load "t1") on a data gateway from the -dg text.
struct ParserRig {
    RuleLog log;
    std::ostringstream out;
    std::ostringstream scriptErrors;
    DataGateway dg{log, log.rules, out};
    tvtest::ScratchDir dir;
    SectionManager manager;
    PerformParserData* script = nullptr;
    std::unique_ptr<PerformParser> parser;

    explicit ParserRig(const std::string& dgText, LoaderDataManager::Settings settings = {}) {
        const std::string path = dir.file("dg.txt");
        std::ofstream(path) << dgText;
        EXPECT_EQ(dg.buildGatewayStructure(path.c_str()), 1);
        manager.gateway = &dg;
        manager.setArgs(settings);
        script = new PerformParserData("k9", scriptErrors);
        manager.addParserData(script);
        manager.addTableLoadData(new TableLoadData("t1"));
    }
    // Made after the script is complete.
    PerformParser& make() {
        parser.reset(static_cast<PerformParser*>(makeLoaderParser(dg, "k9", "t1", manager)));
        return *parser;
    }
    std::string input(const std::string& text) {
        const std::string path = dir.file("input.txt");
        std::ofstream(path) << text;
        return path;
    }
    TokenFileStream& stream() { return *static_cast<TokenFileStream*>(parser->parserStream()); }
};

}  // namespace ldtest
