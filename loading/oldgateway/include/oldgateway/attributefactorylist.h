// AttributeFactoryList: the packages of one gateway in definition order, and the readers
// of the files that define and furnish them: template files (packages and groups, with
// "#include" and comments), repository files, filter files, label files and replay
// files. Every problem of a file goes to status(); the packages read before a failure
// stay in the list.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "sysutil/status.h"

class AppGateWay;
class Attribute;
class AttributeDef;
class AttributeFactory;
class DatabaseDescriptors;
class RWCRegexp;
class RWETokenizer;

class AttributeFactoryList {
  public:
    explicit AttributeFactoryList(std::ostream& errors);
    AttributeFactoryList(AppGateWay* owner, std::ostream& errors);
    // Copies ok, error text and settings, and a copy of every package.
    AttributeFactoryList(const AttributeFactoryList& other);
    AttributeFactoryList& operator=(const AttributeFactoryList& other);
    virtual ~AttributeFactoryList();

    // Each reader starts with ok = 1 and, when the file fails, records the reader's
    // message in status() (code 2). A non-null directory replaces the stored one.
    int readTemplateFile(const char* file, const char* directory);
    int readRepositoryFile(const char* file, const char* directory);
    int readFilterFile(const char* file, const char* directory);
    int readLabelFile(const char* file, const char* directory);
    int readReplayFile(const char* file, const char* directory);
    // Appends the file's text with its includes expanded and comment lines emptied.
    int readFile(const char* file, RWEString& text);

    // Packages (owned). A null package is ignored; one whose name is held is destroyed.
    void addFactory(AttributeFactory* package);
    // Out of the list, not destroyed; null when it was not held.
    AttributeFactory* remove(AttributeFactory* package);
    // byDerivation: of the packages derived from `name`, the nearest (the later one of
    // equal depth).
    AttributeFactory* findByName(const RWEString& name, int byDerivation = 0) const;
    // The kind-1 packages whose whole name matches the pattern, in list order.
    std::vector<AttributeFactory*> findMatchingFactories(const RWEString& pattern) const;
    // The same with the kit's expression; none when it is invalid.
    std::vector<AttributeFactory*> findMatchingFactories(const RWCRegexp& expression) const;
    // A plain text is the pattern of the first form.
    std::vector<AttributeFactory*> findMatchingFactories(const char* pattern) const {
        return findMatchingFactories(RWEString(pattern ? pattern : ""));
    }
    // Inserts into `result` (cleared before the first) the packages derived from `name`
    // at a depth up to maxDepth (any when negative); 1 when any matched.
    int findAllDerivedFrom(const RWEString& name, RWOrdered& result, int maxDepth) const;
    // Removes and destroys every group.
    void rationalise();
    void expandAttributeFactorys();
    // The objects of the related package named by the value's relation ids; 1 when any.
    int buildRelations(AttributeDef& definition, const Attribute& value, RWOrdered& result) const;

    AppGateWay* owner() const { return _owner; }

    // New packages: the owner's (a derived gateway makes its own package class).
    virtual AttributeFactory* create();
    virtual AttributeFactory* create(const AttributeDef& definition);
    virtual AttributeFactory* create(RWETokenizer& tokens, std::ostream& errors);
    virtual AttributeFactory* create(const AttributeFactory& other);

    void writeTemplateDefinitions(const char* file, int option);
    void writeTemplateDefinitions(std::ostream& out, int option);
    void dump(std::ostream& out, int verbose) const;

    size_t entries() const { return _packages.size(); }
    const std::vector<std::unique_ptr<AttributeFactory>>& packages() const { return _packages; }
    AttributeFactory* operator[](size_t i) const { return _packages[i].get(); }
    int ok() const { return _ok; }
    const RWEString& errorText() const { return _errorText; }
    const RWEString& directory() const { return _directory; }
    Status& status() { return _status; }
    const RWEString& replayGateway() const { return _replayGateway; }

    // The gateway's database descriptors and definition directory, against which
    // repository entries are checked (not owned; may be null).
    void databaseDescriptors(const DatabaseDescriptors* d) { _descriptors = d; }
    const DatabaseDescriptors* databaseDescriptors() const { return _descriptors; }
    void defDirectory(const RWEString& d) { _defDirectory = d; }

    // Longest accepted line of a template or side file; deepest include nesting.
    static constexpr size_t maxLineLength = 8191;
    static constexpr size_t maxIncludeDepth = 32;

  private:
    using Parser = void (AttributeFactoryList::*)(const std::string& text, const char* file);
    int readWith(const char* file, const char* directory, Parser parse, const char* lead,
                 const char* place);
    void fail(const RWEString& text);
    void parseTemplate(const std::string& text, const char* file);
    void parseRepository(const std::string& text, const char* file);
    void parseFilters(const std::string& text, const char* file);
    void parseLabels(const std::string& text, const char* file);
    void parseReplay(const std::string& text, const char* file);
    void parseNamedTexts(const std::string& text, bool labels);
    void expandGroup(AttributeFactory& package);
    void takePackage(AttributeFactory* package);
    void copyFrom(const AttributeFactoryList& other);

    AppGateWay* _owner = nullptr;
    std::ostream* _errors;
    int _ok = 1;
    RWEString _errorText;
    RWEString _directory;
    std::vector<std::unique_ptr<AttributeFactory>> _packages;
    Status _status;
    RWEString _replayGateway;
    const DatabaseDescriptors* _descriptors = nullptr;
    RWEString _defDirectory;
    // The files being read, outermost first: an include of one of them is a cycle.
    std::vector<std::string> _reading;
};
