// Helpers of the informer tests: a parameter set made current from text, requests from
// text, and answers read back with the parser the data server's clients use.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domtree/dataset.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kitext/tokenizer.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "statusinfo/configinformer.h"
#include "testing/scratch.h"

namespace informertest {

// The VALUES text made the current parameter set "ds" while it lives.
class CurrentSet {
  public:
    explicit CurrentSet(const std::string& values) {
        const std::string file = _dir.write(
            "ds.cfg", "(CONFIGURATIONS (DEFAULT ds) (CONFIGURATION ds (VALUES " + values + ")))\n");
        _ok = _manager.readFile(file.c_str(), 1) == 1;
        _manager.currentConfiguration("ds", 1);
        _ok = _ok && GlobalCurrentConfig != nullptr;
    }
    bool ok() const { return _ok; }
    ConfigurationManager& manager() { return _manager; }

  private:
    tvtest::ScratchDir _dir;
    ConfigurationManager _manager;
    bool _ok = false;
};

struct Row {
    std::string id;
    std::vector<std::string> values;
};

struct Class {
    std::vector<std::string> attributes;  // "name:TYPE"
    std::vector<std::string> relations;   // "name>to"
    std::vector<Row> rows;
};

// What a client reads of an answer: classes in order of first mention.
struct Answer {
    std::vector<std::string> order;
    std::map<std::string, Class> classes;
    std::string text;  // the DATASET as written

    const Class& of(const std::string& name) const {
        static const Class none;
        const auto it = classes.find(name);
        return it == classes.end() ? none : it->second;
    }
};

class Reader : public XMLResponseTarget {
  public:
    explicit Reader(Answer& answer) : _answer(answer) {}
    void addClass(const RWEString& name) override { _current = &cls(name.str()); }
    void addAttribute(const RWEString& name, const RWEString& type) override {
        if (_current) _current->attributes.push_back(name.str() + ":" + type.str());
    }
    void addRelation(const RWEString& name, const RWEString& to, const RWEString&, const RWEString&,
                     const RWEString&) override {
        if (_current) _current->relations.push_back(name.str() + ">" + to.str());
    }
    void openClass(const RWEString& name, int) override { _current = &cls(name.str()); }
    void addObject(const RWEString& id, const RWEString&, CvTokenizer& values) override {
        Row row{id.str(), {}};
        while (!values.end()) row.values.push_back(values.next().str());
        // The tokenizer ends every row with one empty field more.
        if (!row.values.empty() && row.values.back().empty()) row.values.pop_back();
        if (_current) _current->rows.push_back(row);
    }

  private:
    Class& cls(const std::string& name) {
        if (!_answer.classes.count(name)) _answer.order.push_back(name);
        return _answer.classes[name];
    }
    Answer& _answer;
    Class* _current = nullptr;
};

inline Answer read(const DataSetCreator& creator) {
    Answer answer;
    answer.text = creator.generateData(-1).str();
    Reader reader(answer);
    XMLResponse(&reader).parse(RWEString("<RESPONSE>" + answer.text + "</RESPONSE>"),
                               FlatXMLResponse::START);
    return answer;
}

inline std::unique_ptr<CvXMLElement> element(const std::string& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(RWEString(text), &error));
    if (!e) throw std::runtime_error("unreadable request: " + error.str());
    return e;
}

// One request element executed by one informer into a new answer of that content kind.
struct Ask {
    Ask(ConfigInformer& informer, const std::string& request, DataContent::Content content,
        bool mayChange = false)
        : creator('|', content, false), requestElement(element(request)) {
        InformerContext context(creator, *requestElement);
        context.setMayChangeSettings(mayChange);
        result = informer.execute(context);
    }
    Answer answer() const { return read(creator); }

    DataSetCreator creator;
    std::unique_ptr<CvXMLElement> requestElement;
    int result = 0;
};

using Strings = std::vector<std::string>;

}  // namespace informertest
