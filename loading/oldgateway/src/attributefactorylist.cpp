#include "oldgateway/attributefactorylist.h"

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "dbext/dbdescriptors.h"
#include "kit/regexp.h"
#include "kitext/tokenizer.h"
#include "lineread.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/filterlabel.h"
#include "sysutil/formfile.h"
#include "sysutil/pathname.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Words of a text split at blanks, tabs and line ends, with their positions.
class Words {
  public:
    explicit Words(const std::string& text) : _t(text) {}
    // The next word, or false at the end; `start` is where it begins.
    bool next(std::string& word, size_t& start) {
        while (_pos < _t.size() && isBlank(_t[_pos])) ++_pos;
        if (_pos >= _t.size()) return false;
        start = _pos;
        while (_pos < _t.size() && !isBlank(_t[_pos])) ++_pos;
        word.assign(_t, start, _pos - start);
        _last = start;
        return true;
    }
    bool next(std::string& word) {
        size_t start = 0;
        return next(word, start);
    }
    void putBack() { _pos = _last; }
    size_t pos() const { return _pos; }
    void pos(size_t p) { _pos = p; }

  private:
    const std::string& _t;
    size_t _pos = 0;
    size_t _last = 0;
};

// The text between the next pair of double quotes, trailing ";" removed; false when
// there is no such pair.
bool quoted(const std::string& text, Words& words, std::string& out) {
    const size_t open = text.find('"', words.pos());
    if (open == std::string::npos) return false;
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return false;
    out.assign(text, open + 1, close - open - 1);
    while (!out.empty() && out.back() == ';') out.pop_back();
    words.pos(close + 1);
    return true;
}

bool regularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

RWEString stripTrailingBlanks(std::string s) {
    while (!s.empty() && isBlank(s.back())) s.pop_back();
    return RWEString(s.c_str());
}

const std::pair<const char*, RepositoryDefinitionType> repositoryTypes[] = {
    {"DATABASE", REPOSITORY_DATABASE},
    {"ASCII", REPOSITORY_ASCII},
    {"NO_READ", REPOSITORY_NO_READ},
    {"COMMAND", REPOSITORY_COMMAND},
    {"GATEWAYSERVER", REPOSITORY_GATEWAYSERVER},
};

}  // namespace

// --- Construction --------------------------------------------------------------------------

AttributeFactoryList::AttributeFactoryList(std::ostream& errors) : _errors(&errors) {}

AttributeFactoryList::AttributeFactoryList(AppGateWay* owner, std::ostream& errors)
    : _owner(owner), _errors(&errors) {}

AttributeFactoryList::AttributeFactoryList(const AttributeFactoryList& other)
    : _owner(other._owner), _errors(other._errors) {
    copyFrom(other);
}

AttributeFactoryList& AttributeFactoryList::operator=(const AttributeFactoryList& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

AttributeFactoryList::~AttributeFactoryList() = default;

void AttributeFactoryList::copyFrom(const AttributeFactoryList& other) {
    _ok = other._ok;
    _owner = other._owner;
    _errorText = other._errorText;
    _descriptors = other._descriptors;
    _defDirectory = other._defDirectory;
    _packages.clear();
    for (const auto& p : other._packages) takePackage(create(*p));
}

// --- Files into text ------------------------------------------------------------------------

void AttributeFactoryList::fail(const RWEString& text) {
    _errorText = text;
    _ok = 0;
}

int AttributeFactoryList::readFile(const char* file, RWEString& text) {
    RWEString name = Pathname::expandEnvVars(file ? file : "");
    std::string path = name.data();
    if (!path.empty() && path[0] != '/' && !_directory.isNull()) path = std::string(_directory.data()) + "/" + path;
    if (!regularFile(path)) {
        fail("not a valid file");
        return _ok;
    }
    std::ifstream in(path);
    if (!in) {
        fail("failed to open file");
        return _ok;
    }
    _reading.push_back(path);
    std::string line;
    size_t number = 0;
    for (oldgw::LineRead r; _ok && (r = oldgw::readLine(in, '\n', maxLineLength, line)) != oldgw::LineRead::end;) {
        ++number;
        oldgw::dropCarriageReturn(line);
        if (r == oldgw::LineRead::tooLong) {
            fail("line " + RWEString(static_cast<int>(number)) + " of " + RWEString(path.c_str()) +
                 " is longer than 8191 characters.");
            break;
        }
        Words words(line);
        std::string first;
        words.next(first);
        if (first == "#include") {
            std::string included;
            if (!words.next(included)) {
                fail("Missing file name in include directive.");
                break;
            }
            while (!included.empty() && included.front() == '"') included.erase(0, 1);
            while (!included.empty() && included.back() == '"') included.pop_back();
            // A file already being read (a cycle) or too deep a nesting is refused
            // like an unreadable file.
            std::string includedPath = Pathname::expandEnvVars(included.c_str()).data();
            if (!includedPath.empty() && includedPath[0] != '/' && !_directory.isNull())
                includedPath = std::string(_directory.data()) + "/" + includedPath;
            bool cycle = _reading.size() >= maxIncludeDepth;
            for (const std::string& open : _reading) cycle = cycle || open == includedPath;
            RWEString expansion;
            if (cycle || !readFile(included.c_str(), expansion)) {
                fail("Unable to open included file '" + RWEString(included.c_str()) + "'.");
                break;
            }
            text += expansion;
            continue;
        }
        if (!line.empty() && line[0] != '#') text += line.c_str();
        text += "\n";
    }
    _reading.pop_back();
    return _ok;
}

int AttributeFactoryList::readWith(const char* file, const char* directory, Parser parse,
                                   const char* lead, const char* place) {
    _ok = 1;
    _errorText = RWEString();
    if (directory) _directory = directory;
    RWEString text;
    if (readFile(file, text)) (this->*parse)(std::string(text.data(), text.length()), file ? file : "");
    if (!_ok)
        _status.error(Status::ERROR, (lead + RWEString(file ? file : "") + ". " + _errorText).data(), place);
    return _ok;
}

// --- Template files ---------------------------------------------------------------------------

int AttributeFactoryList::readTemplateFile(const char* file, const char* directory) {
    return readWith(file, directory, &AttributeFactoryList::parseTemplate, "Problem reading template file, ",
                    "AttributeFactoryList::readTemplateFile");
}

void AttributeFactoryList::parseTemplate(const std::string& text, const char*) {
    Words words(text);
    std::string word;
    while (_ok && words.next(word)) {
        AttributeFactoryType kind;
        if (word == "PACKAGE")
            kind = ATTRIBUTE_FACTORY_PACKAGE;
        else if (word == "GROUP" || word == "AGGREGATE")
            kind = ATTRIBUTE_FACTORY_GROUP;
        else
            continue;
        const size_t begin = words.pos();
        bool opened = false, closed = false;
        while (!closed && words.next(word)) {
            if (word == "{") opened = true;
            if (word == "}" && opened) closed = true;
        }
        if (!closed) break;
        RWETokenizer tokens{RWCString(text.substr(begin, words.pos() - begin).c_str())};
        std::unique_ptr<AttributeFactory> package(create(tokens, std::cerr));
        package->factoryType(kind);
        std::string condition;
        if (words.next(word)) {
            if (word == "CONDITION" && quoted(text, words, condition)) {
                package->condition(condition.c_str());
                if (!words.next(word)) word.clear();
            }
            if (word == "REPLAY_CONDITION" && quoted(text, words, condition))
                package->replayCondition(condition.c_str());
            else if (!word.empty())
                words.putBack();
        }
        addFactory(package.release());
    }
    if (_ok) expandAttributeFactorys();
}

void AttributeFactoryList::expandAttributeFactorys() {
    for (const auto& p : _packages) {
        expandGroup(*p);
        p->expandAttributeFactory();
        p->countVirtuals();
    }
}

void AttributeFactoryList::expandGroup(AttributeFactory& package) {
    AttributeDef& def = package.packageDef();
    for (int i = 0; i < static_cast<int>(def.entries()); ++i) {
        AttributeDef* member = def[i];
        if (!member || (member->type() != ATT_TYPE_GROUP && member->type() != ATT_TYPE_AGGREGATE)) continue;
        AttributeFactory* group = findByName(member->name());
        if (!group) {
            fail("Cannot expand GROUP '" + member->name() + "'.");
            continue;
        }
        if (group->name() == package.name()) {
            fail("Recursive GROUP '" + member->name() + "'.");
            continue;
        }
        if (!group->expanded()) {
            fail("AttributeFactory definitions are not in the correct order." + group->name() +
                 " should be defined before " + package.name() + ".");
            continue;
        }
        const int persistent = member->persistentQualifier();
        const int transient = member->transientQualifier();
        const short position = member->position();
        member->setEqualTo(group->packageDef());
        member->position(position);
        const AttributeDef& groupDef = group->packageDef();
        for (int j = 0; j < static_cast<int>(member->entries()); ++j) {
            AttributeDef* a = (*member)[j];
            if (!a) continue;
            if (!a->group()) {
                a->group(group, group->name());
                package.insertAttributeFactory(group);
            }
            if (persistent)
                a->transient(0);
            else if (transient)
                a->transient(1);
            else if (groupDef.persistentQualifier())
                a->transient(0);
            else if (groupDef.transientQualifier())
                a->transient(1);
        }
    }
}

// --- Repository files -------------------------------------------------------------------------

int AttributeFactoryList::readRepositoryFile(const char* file, const char* directory) {
    return readWith(file, directory, &AttributeFactoryList::parseRepository,
                    "Problem reading Repository Definition file, ", "AttributeFactoryList::readFilterFile");
}

void AttributeFactoryList::parseRepository(const std::string& text, const char*) {
    static const char* const place = "AttributeFactoryList::getRepositoryDefinitions";
    Words words(text);
    std::string name, type, repository, word;
    while (_ok && words.next(name)) {
        AttributeFactory* package = findByName(name.c_str());
        if (!package) {
            _status.error(Status::ERROR, ("Can't find Package Name = " + RWEString(name.c_str())).data(), place);
            words.next(type);
            continue;
        }
        if (!words.next(type)) break;
        repository.clear();
        words.next(repository);
        bool replayOnly = false;
        if (words.next(word)) {
            if (word == "REPLAY_ONLY") {
                replayOnly = true;
                if (!words.next(word)) word.clear();
            }
            for (const char* key : {"PRELOADACTIONS", "POSTLOADACTIONS"}) {
                if (word != key) continue;
                std::string actions;
                const bool pre = key[1] == 'R';
                if (words.next(actions) && !actions.empty()) {
                    if (pre)
                        package->preLoadActionFile(actions.c_str());
                    else
                        package->postLoadActionFile(actions.c_str());
                } else {
                    _status.error(Status::ERROR,
                                  ("Package : " + RWEString(name.c_str()) + ". No " + key +
                                   " file defined after " + key + " token.\n")
                                      .data(),
                                  place);
                }
                if (!words.next(word)) word.clear();
            }
            if (!word.empty()) words.putBack();
        }
        RepositoryDefinitionType kind{};
        bool known = false;
        for (const auto& [keyword, value] : repositoryTypes)
            if (type == keyword) kind = value, known = true;
        if (!known) {
            _status.error(Status::ERROR,
                          ("Package : " + RWEString(name.c_str()) + " Repository : " + type.c_str() +
                           " is not a supported type ")
                              .data(),
                          place);
            continue;
        }
        auto def = std::make_unique<RepositoryDefinition>(
            kind, name.c_str(), Pathname::expandEnvVars(repository.c_str()).data(), *_errors);
        def->replayOnly(replayOnly);
        static const DatabaseDescriptors noDescriptors("");
        if (def->validatePath(_descriptors ? *_descriptors : noDescriptors, _defDirectory)) {
            package->addRepositoryDefinition(std::move(def));
            if (package->format() == REPOSITORY_ASCII && !package->condition().isNull()) {
                Words conditionWords(package->condition().data());
                RWEString expanded;
                for (std::string w; conditionWords.next(w);) expanded += Pathname::expandEnvVars(w.c_str()) + " ";
                package->condition(expanded);
            }
        } else {
            _status = def->status();
        }
    }
}

// --- Filter and label files -------------------------------------------------------------------

int AttributeFactoryList::readFilterFile(const char* file, const char* directory) {
    return readWith(file, directory, &AttributeFactoryList::parseFilters,
                    "Problem reading Filter Definition file, ", "AttributeFactoryList::readFilterFile");
}

int AttributeFactoryList::readLabelFile(const char* file, const char* directory) {
    return readWith(file, directory, &AttributeFactoryList::parseLabels,
                    "Problem reading Label Definition  file, ", "AttributeFactoryList::readLabelFile");
}

void AttributeFactoryList::parseFilters(const std::string& text, const char*) {
    parseNamedTexts(text, false);
}

void AttributeFactoryList::parseLabels(const std::string& text, const char*) {
    parseNamedTexts(text, true);
}

void AttributeFactoryList::parseNamedTexts(const std::string& text, bool labels) {
    const char* place = labels ? "AttributeFactoryList::getLabelDefinitions" : "AttributeFactoryList::getFilterDefinitions";
    Words words(text);
    std::string name, packageName;
    while (_ok && words.next(name)) {
        if (!words.next(packageName)) packageName.clear();
        // The bracketed text: from the first "[" to its matching "]".
        std::string body;
        const size_t open = text.find('[', words.pos());
        if (open != std::string::npos) {
            int depth = 0;
            size_t i = open;
            for (; i < text.size(); ++i) {
                if (text[i] == '[') ++depth;
                if (text[i] == ']' && --depth == 0) break;
            }
            body.assign(text, open + 1, (i < text.size() ? i : text.size()) - open - 1);
            words.pos(i < text.size() ? i + 1 : text.size());
        } else {
            words.pos(text.size());
        }
        const RWEString n(name.c_str()), p(packageName.c_str());
        AttributeFactory* package = findByName(p);
        if (!package) {
            _status.error(Status::ERROR, ("Can't find Package Name = " + p).data(), place);
            continue;
        }
        if (body.empty()) {
            _status.error(Status::ERROR,
                          (labels ? "Can't find Labels string for LabelName = " + n + "  Package " + p
                                  : "Can't find filter string for FilterName = " + n + "  Package " + p)
                              .data(),
                          place);
            continue;
        }
        if (labels) {
            auto label = std::make_unique<LabelDefinition>(package, n.data(), *_errors, 1);
            label->set(stripTrailingBlanks(body), nullptr, nullptr, 0);
            if (!label->valid()) {
                _status = label->status();
            } else if (package->addLabelDefinition(label.get())) {
                label.release();
            } else {
                _status.error(Status::ERROR, ("Package : " + p + " Label  : " + n + " : is not a unique name ").data(),
                              place);
            }
        } else {
            auto filter = std::make_unique<FilterDefinition>(package, n.data(), body.c_str(), *_errors, 1);
            if (!filter->validateFilter()) {
                _status = filter->status();
            } else if (package->addFilterDefinition(filter.get())) {
                filter.release();
            } else {
                _status.error(Status::ERROR, ("Package : " + p + " Filter : " + n + " : is not a unique name ").data(),
                              place);
            }
        }
    }
}

// --- Replay files -----------------------------------------------------------------------------

int AttributeFactoryList::readReplayFile(const char* file, const char* directory) {
    return readWith(file, directory, &AttributeFactoryList::parseReplay,
                    "Problem reading Replay Definition  file, ", "AttributeFactoryList::readReplayFile");
}

void AttributeFactoryList::parseReplay(const std::string& text, const char* file) {
    static const char* const place = "AttributeFactoryList::getReplayDefinitions";
    const RWEString f(file);
    FormFileEntry top;
    if (!top.readFromString(text.c_str()) || top.name() != "REPLAY_CONFIGURATION") {
        _status.error(Status::WARNING,
                      ("Replay Configuration File does not have a top level REPLAY_CONFIGURATION entry - " + f).data(),
                      place);
        return;
    }
    for (size_t i = 0; i < top.entries().entries(); ++i) {
        const FormFileEntry* child = top.entry(static_cast<int>(i));
        if (!child) continue;
        if (child->name() == "REPLAY_GATEWAY" && child->numberOfStrings() > 0)
            _replayGateway = RWEString(child->string(0).data());
        if (child->name() != "PACKAGE") continue;
        if (child->numberOfStrings() == 0) {
            _status.error(Status::WARNING, ("No package name specified in replay configuration file " + f).data(),
                          place);
            continue;
        }
        const RWEString name(child->string(0).data());
        AttributeFactory* package = findByName(name);
        if (!package) {
            _status.error(Status::WARNING,
                          ("Unknown package \"" + name + "\" specified in replay configuration file " + f).data(),
                          place);
        } else if (package->replayEntry()) {
            _status.error(Status::WARNING,
                          ("Ignoring duplicate package \"" + name + "\" in replay configuration file " + f).data(),
                          place);
        } else {
            package->replayEntry(top);
        }
    }
}

// --- Packages -------------------------------------------------------------------------------

void AttributeFactoryList::takePackage(AttributeFactory* package) {
    if (!package) return;
    package->databaseDescriptors(_descriptors);
    package->attributeFactoryList(this);
    _packages.emplace_back(package);
}

void AttributeFactoryList::addFactory(AttributeFactory* package) {
    if (!package) return;
    if (findByName(package->name())) {
        delete package;
        return;
    }
    takePackage(package);
}

AttributeFactory* AttributeFactoryList::remove(AttributeFactory* package) {
    for (auto it = _packages.begin(); it != _packages.end(); ++it) {
        if (it->get() != package) continue;
        AttributeFactory* out = it->release();
        _packages.erase(it);
        return out;
    }
    return nullptr;
}

AttributeFactory* AttributeFactoryList::findByName(const RWEString& name, int byDerivation) const {
    if (!byDerivation) {
        for (const auto& p : _packages)
            if (p->name() == name) return p.get();
        return nullptr;
    }
    AttributeFactory* best = nullptr;
    int bestDepth = 0;
    for (const auto& p : _packages) {
        int depth = 0;
        if (p->inDerivation(name, depth) && (!best || depth <= bestDepth)) {
            best = p.get();
            bestDepth = depth;
        }
    }
    return best;
}

std::vector<AttributeFactory*> AttributeFactoryList::findMatchingFactories(const RWEString& pattern) const {
    std::vector<AttributeFactory*> out;
    std::regex re;
    try {
        re = std::regex(pattern.data());
    } catch (const std::regex_error&) {
        return out;
    }
    for (const auto& p : _packages)
        if (p->factoryType() == ATTRIBUTE_FACTORY_PACKAGE && std::regex_match(p->name().data(), re))
            out.push_back(p.get());
    return out;
}

std::vector<AttributeFactory*> AttributeFactoryList::findMatchingFactories(const RWCRegexp& expression) const {
    std::vector<AttributeFactory*> out;
    if (expression.status() != RWCRegexp::OK) return out;
    for (const auto& p : _packages)
        if (p->factoryType() == ATTRIBUTE_FACTORY_PACKAGE && expression.matchesWhole(p->name())) out.push_back(p.get());
    return out;
}

int AttributeFactoryList::findAllDerivedFrom(const RWEString& name, RWOrdered& result, int maxDepth) const {
    bool any = false;
    for (const auto& p : _packages) {
        int depth = 0;
        if (!p->inDerivation(name, depth) || (maxDepth >= 0 && depth > maxDepth)) continue;
        if (!any) result.clear();
        any = true;
        result.append(p.get());
    }
    return any ? 1 : 0;
}

void AttributeFactoryList::rationalise() {
    std::erase_if(_packages, [](const auto& p) { return p->factoryType() == ATTRIBUTE_FACTORY_GROUP; });
}

int AttributeFactoryList::buildRelations(AttributeDef& definition, const Attribute& value, RWOrdered& result) const {
    AttributeFactory* related = findByName(definition.relatedName(), 1);
    if (!related) return 0;
    bool any = false;
    for (int i = 0; i < value.relationIdEntries(); ++i) {
        const RWEString id = value.relationId(i);
        if (id.isNull()) continue;
        // The whole id names the object.
        AttributeDictionary* object = related->findById(id);
        if (!object) continue;
        if (!any) result.clear();
        any = true;
        result.append(object);
    }
    return any ? 1 : 0;
}

AttributeFactory* AttributeFactoryList::create() {
    return _owner ? _owner->create() : new AttributeFactory();
}
AttributeFactory* AttributeFactoryList::create(const AttributeDef& definition) {
    return _owner ? _owner->create(definition) : new AttributeFactory(definition);
}
AttributeFactory* AttributeFactoryList::create(RWETokenizer& tokens, std::ostream& errors) {
    return _owner ? _owner->create(tokens, errors) : new AttributeFactory(tokens, errors);
}
AttributeFactory* AttributeFactoryList::create(const AttributeFactory& other) {
    return _owner ? _owner->create(other) : new AttributeFactory(other);
}

// --- Output ---------------------------------------------------------------------------------

void AttributeFactoryList::writeTemplateDefinitions(const char* file, int option) {
    std::ofstream out(file ? file : "", std::ios::out | std::ios::trunc);
    if (!out) {
        _status.error(Status::ERROR,
                      ("Problem writing template definitions. Cannot open file, " + RWEString(file ? file : "") + ".")
                          .data(),
                      "AttributeFactoryList::writeTemplateDefinitions");
        return;
    }
    writeTemplateDefinitions(out, option);
}

void AttributeFactoryList::writeTemplateDefinitions(std::ostream& out, int option) {
    if (!out) {
        _status.error(Status::ERROR, "Problem writing template definitions.",
                      "AttributeFactoryList::writeTemplateDefinitions");
        return;
    }
    out << "\n\n";
    for (const auto& p : _packages) {
        p->writeTemplateDefinitions(out, option);
        out << "\n\n";
    }
}

void AttributeFactoryList::dump(std::ostream& out, int verbose) const {
    const std::string hashes(84, '#');
    const std::string empty = "#" + std::string(82, ' ') + "#";
    out << hashes << "\n"
        << empty << "\n"
        << "#  Attribute definitions and associated values follow for each attribute loaded.   #\n"
        << empty << "\n"
        << hashes << "\n";
    for (const auto& p : _packages) p->dump(out, 1, verbose);
}
