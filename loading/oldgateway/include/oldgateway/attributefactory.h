// AttributeFactory: one package of the old gateway. Its definition (the columns), its
// objects in two indexes, its side settings (repository definitions, data file, read
// condition, suppression keys, update events, hidden attributes, load details), and the
// operations that move objects in and out: full reads, writes, and the three update
// modes (update some, update and add, update all).
//
// Objects enter the hash index (by id) one by one and the sorted list (the engine's
// order) only at endOfDictionaryBuild(). The package holds each object through a counted
// reference; an object it lets go lives on for any other handle, detached. Update results
// are handed out as counted lists.
//
// Failures of object handling are recorded in status() (code 2) and never throw; the
// package's status reports to the package's error stream, which each constructor makes
// the process-wide status stream.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kit/collections.h"
#include "kit/time.h"
#include "oldgateway/attdictionary.h"
#include "oldgateway/attributedef.h"
#include "oldgateway/gwcommands.h"
#include "oldgateway/idindex.h"
#include "oldgateway/repository.h"
#include "sysutil/bus.h"

class AppGateWay;
class AttributeFactoryList;
class CvXMLElement;
class FormFileEntry;
class DatabaseDescriptor;
class RWDBDatabase;
class FilterDefinition;
class LabelDefinition;
class DatabaseDescriptors;
class ReplayConfiguration;

enum AttributeFactoryType : int { ATTRIBUTE_FACTORY_PACKAGE = 1, ATTRIBUTE_FACTORY_GROUP = 2 };

class AttributeFactory : public FilterableCollection, public ChildBusClient {
    RWDECLARE_COLLECTABLE(AttributeFactory)

  public:
    using CallBack = int (*)(AttributeFactory*, AttributeDictionary*, void*);

    AttributeFactory();
    explicit AttributeFactory(const AttributeDef& packageDef);
    // The package read from template tokens (the text after its keyword); messages go
    // to `errors`.
    AttributeFactory(RWETokenizer& tokens, std::ostream& errors);
    // The other's definition and settings (copies of its own), no objects.
    AttributeFactory(const AttributeFactory& other);
    AttributeFactory& operator=(const AttributeFactory& other);
    ~AttributeFactory() override;

    // Collectable identity: by package name.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;
    bool operator==(const AttributeFactory& other) const;
    bool operator!=(const AttributeFactory& other) const { return !(*this == other); }

    // --- The engine's collection ---------------------------------------------------------
    RWEString collectionName() const override { return name(); }
    int nFilterables() const override { return static_cast<int>(_objects.size()); }
    // An invalid handle outside the list.
    Filterable filterable(int index) override;
    int attrIndex(const char* name) override { return index(name ? name : ""); }
    AttributeType attrType(int type) override;
    int attrExists(const char* name) override { return index(name ? name : "") >= 0; }
    int nAttributes() override { return static_cast<int>(entries()); }
    RWEString getAttrName(int column) override;
    // The gateway's package of that name; null for a package without a gateway.
    FilterableCollection* findCollection(const char* name) override;
    const RWOrdered& validAttributes() const override { return _validAttributes; }
    void buildValidAttributes() override;
    TraversalSpec* generateSpec(const char* path, RWEString* title, RWEString* message,
                                int relationAsAttribute, int buildOptions, int depth) override;
    AttributeDef* attrGet(const char* name) { return findAttributeDef(name ? name : ""); }
    AttributeDef* attrGet(int column);

    // --- Output ------------------------------------------------------------------------
    // One "DATAMEMBER" child per column: "Name" and "Type" (relations as "STRING").
    void xmlSchema(CvXMLElement* parent);
    // One "DATAMEMBER" per readable column ("Alias" for a database package); unless
    // membersOnly, the element gets the repository's "File", or "Condition", "SID",
    // "User" and the masked "Password".
    void xmlRepository(CvXMLElement* element, int membersOnly);
    // Group packages first, then this package unless templateWritten (which it sets).
    void writeTemplateDefinitions(std::ostream& out, int indent);
    // 1 when the file cannot be opened, else 0.
    int writeTemplateDefinitions(const char* file, int indent);
    void writeOnePackage(std::ostream& out, int indent);
    void writeAggregateDefinitions(AttributeDef& def, std::ostream& out, int indent);
    void dump(std::ostream& out, int indent, int all) const;
    void dprint(std::ostream& out) const;
    // The mask written in place of a database password.
    static const char* const _passwordMask;

    // --- Gateway ---------------------------------------------------------------------------
    AttributeFactoryList* attributeFactoryList() const { return _factoryList; }
    void attributeFactoryList(AttributeFactoryList* list) { _factoryList = list; }
    // The gateway of the package's list, or null.
    AppGateWay* appGateWay() const;

    // --- Database ------------------------------------------------------------------------
    // The gateway's database descriptors (not owned; null without a gateway).
    const DatabaseDescriptors* databaseDescriptors() const { return _databaseDescriptors; }
    void databaseDescriptors(const DatabaseDescriptors* d) { _databaseDescriptors = d; }
    // The open database of the package's database name; null (with a message on
    // standard output when verbose) when there is no descriptor or no database.
    const RWDBDatabase* getDatabase(int verbose) const;
    // Writable: a database, every column of the first column's table, no ALIAS string.
    void setDictionaryWritability();

    // --- Child bus ----------------------------------------------------------------------
    bool operator==(const BusClient& other) const override { return &other == this; }
    // Drops the suppression key of the ended child.
    int childHasDied(Bus* bus, int pid, int status) override;

    // --- Definitions ---------------------------------------------------------------------
    const RWEString& name() const { return _packageDef->name(); }
    size_t entries() const { return _packageDef->entries(); }
    AttributeDef* operator[](size_t i) const { return (*_packageDef)[static_cast<int>(i)]; }
    AttributeDef& packageDef() const { return *_packageDef; }
    AttributeDef* findAttributeDef(const RWEString& name) const;
    const AttributeDef* const_findAttributeDef(const RWEString& name) const {
        return findAttributeDef(name);
    }
    int index(const RWEString& name) const;
    AttributeDef* idAttributeDef() const;
    // Appends a definition read from "<type keyword> name text" (AGGREGATE: text "{  }",
    // transient, NOREAD and NOWRITE, as it holds no value); every held object gets its
    // default value. A GROUP (refused with a message on
    // standard error), an UNKNOWN type or a name already defined changes nothing: null.
    AttributeDef* addAttributeDefinition(AttributeDefType type, const char* name, const char* text);
    // Takes the definition out of the package and its value out of every held object (the
    // values are destroyed; an engine body still showing one keeps it). The definition
    // goes to the caller; null when it is not one of this package's.
    std::unique_ptr<AttributeDef> removeAttributeDefinition(AttributeDef* def);
    void recalculateAttDefDictIndices();
    int countVirtuals();
    int numVirtuals() const { return _numVirtuals; }
    void expandAttributeFactory();
    int inDerivation(const RWEString& name, int& depth) const {
        return _packageDef->inDerivation(name, depth);
    }

    // --- Objects -------------------------------------------------------------------------
    // New objects, not inserted; the caller holds them (the derived model makes its own).
    virtual AttributeDictionary* create();
    virtual AttributeDictionary* create(const AttributeDictionary& other);
    virtual AttributeDictionary* create(AttributeFactory& package, RWEString& line);
    virtual AttributeDictionary* create(AttributeFactory& package, const RWEString& id);
    virtual AttributeDictionary* create(AttributeFactory& package, Repository& repository);
    // A new object with default values for the id, inserted; null when refused.
    AttributeDictionary* create(const RWEString& id);
    // The same in two steps: an object with default values and no id, which may be made on
    // any thread (not inserted; the caller holds it), then, on the factory's thread, its id
    // and the insert (null when refused).
    virtual AttributeDictionary* createUnnumbered(AttributeFactory& package);
    AttributeDictionary* adopt(AttributeDictionary* object, const RWEString& id);
    // Brings the index slot of an id about to be inserted into the cache.
    void prefetchId(std::string_view id) const { _idIndex.prefetch(id); }
    // Into the hash index (the sorted list follows at endOfDictionaryBuild); 1, or 0 when
    // refused (no id, or a duplicate id) with the reason in status().
    int insert(AttributeDictionary* object);
    // How many objects the input may give (its lines, say): a factory whose hash index
    // grows past a few thousand entries sizes it for that many at once instead of growing
    // it again and again. Process-wide; 0 (the default) leaves the index to grow.
    static void expectObjects(size_t count);
    // Out of both indexes; the remove callback runs when it was in the sorted list.
    void remove(AttributeDictionary* object);
    // Takes the objects out of the hash index one by one and out of the sorted list in one
    // pass; their references go to `taken`. The number removed from the sorted list.
    int takeOutBlock(const std::vector<AttributeDictionary*>& objects, DictionaryList& taken);
    // Brings the sorted list up to the hash index: the batch is sorted and merged in.
    void endOfDictionaryBuild();
    AttributeDictionary* findById(const RWEString& id) const;
    AttributeDictionary* findByName(const RWEString& value) const;
    // Objects whose named value prints as `value`, in order; 1 when any matched.
    int find(const RWEString& attributeName, const RWEString& value, DictionaryList& out) const;
    // Empties both indexes (the objects live on in any other handle), then the cache.
    virtual void clear();
    // The same, and resets the load time and the load marker.
    virtual void clearAndDestroy();

    // The objects and load stamps taken out by clearAndHold.
    struct HeldObjects {
        DictionaryList objects;
        RWTime loadTime;
        int loadMarker = 0;
    };
    // clearAndDestroy for a reload that may fail: the same events and resets, but the
    // objects stay alive in the hold.
    HeldObjects clearAndHold();
    // After the reload: `restore` drops what it read and puts the held objects and load
    // stamps back (a failed read); otherwise the held objects go.
    void endHold(HeldObjects& held, bool restore);
    int autoId() { return _autoIdCounter++; }
    int heldObjects() const { return static_cast<int>(_idIndex.size()); }
    const std::vector<AttributeDictionary*>& objects() const { return _objects; }
    void supplyInsertCallBack(CallBack fn, void* data) {
        _insertCallBack = fn;
        _insertData = data;
    }
    void supplyRemoveCallBack(CallBack fn, void* data) {
        _removeCallBack = fn;
        _removeData = data;
    }
    // With ids: those objects; without: every object. Removed (callback) and let go.
    virtual void preUpdateDeleteDictionaries(const std::vector<RWEString>* ids);

    // --- Reading, writing, update modes ----------------------------------------------
    virtual void read(Repository& repository, const char* condition);
    int readDataFile(const RWEString& file);
    int writeDataFile(const RWEString& file);
    virtual void write(Repository& repository);
    // 1 when the file cannot be examined or opened or is no regular file, else the
    // number of non-ASCII lines among the first GATEWAY_FILE_LINES_CHECKED.
    int checkDataFile(const RWEString& file) const;
    virtual int readDataFileToUpdateSome(const RWEString& file, DictionaryList& updates);
    virtual void readToUpdateSome(Repository& repository, DictionaryList& updates);
    virtual int readDataFileToUpdateAndAdd(const RWEString& file, DictionaryList& adds,
                                           DictionaryList& updates);
    virtual void readToUpdateAndAdd(Repository& repository, DictionaryList& adds,
                                    DictionaryList& updates);
    virtual int readDataFileToUpdateAll(const RWEString& file, DictionaryList& adds,
                                        DictionaryList& deletes, DictionaryList& updates);
    virtual void readToUpdateAll(Repository& repository, DictionaryList& adds,
                                 DictionaryList& deletes, DictionaryList& updates);

    // --- Settings ------------------------------------------------------------------------
    AttributeFactoryType factoryType() const { return _factoryType; }
    void factoryType(AttributeFactoryType t) { _factoryType = t; }
    const RWEString& dataFileName() const { return _dataFileName; }
    void dataFileName(const RWEString& file) { _dataFileName = file; }
    const RWEString& condition() const { return _condition; }
    void condition(const RWEString& text) { _condition = text; }
    const RWEString& replayCondition() const { return _replayCondition; }
    void replayCondition(const RWEString& text) { _replayCondition = text; }
    Status& status() { return _status; }
    std::ostream& errorStream() const { return *_errorStream; }
    int loadMarker() const { return _loadMarker; }
    void loadMarker(int m) { _loadMarker = m; }
    int templateWritten() const { return _templateWritten; }
    void templateWritten(int on) { _templateWritten = on; }
    int expanded() const { return _expanded; }
    int dictionaryWritability() const { return _writable; }

    // Repository definitions (owned).
    void addRepositoryDefinition(std::unique_ptr<RepositoryDefinition> def);
    std::unique_ptr<RepositoryDefinition> removeRepositoryDefinition(RepositoryDefinition* def);
    int repositoryDefinitionCount() const { return static_cast<int>(_repositoryDefinitions.size()); }
    RepositoryDefinition* repositoryDefinition(int i) const;
    int selectRepositoryDefinition(RepositoryDefinition* def);
    int format() const;
    // The database the package reads by name: its first repository definition's label
    // when that is of kind DATABASE, else the definition's DATABASE qualifier, else
    // "DEFAULT".
    RWEString databaseName() const { return databaseName(firstDefinition()); }
    // The descriptor by that name (for a replay, the first replay-only definition, else
    // the first DATABASE one, decides the name); null when there is none.
    DatabaseDescriptor* getDatabaseDescriptor(const DatabaseDescriptors& descriptors,
                                              int forReplay) const;
    int replayOnly() const;
    void replayOnly(int on);

    // Named filters and labels (owned). add*: appends unless null or already held (the
    // definition is then the caller's still: false); the list forms take every element,
    // destroy those not taken and empty the list.
    bool addFilterDefinition(FilterDefinition* def, int notify = 0);
    bool addLabelDefinition(LabelDefinition* def, int notify = 0);
    void addFilters(RWOrdered& list, int notify = 0);
    void addLabels(RWOrdered& list, int notify = 0);
    // Out of the list; the caller owns it (null when it was not held).
    FilterDefinition* removeFilterDefinition(FilterDefinition* def);
    LabelDefinition* removeLabelDefinition(LabelDefinition* def, int notify = 0);
    // Destroys the held label equal to each listed one, then the listed ones.
    void removeLabels(RWOrdered& list, int notify = 0);
    FilterDefinition* findFilterDefinition(const RWEString& name) const;
    LabelDefinition* findLabelDefinition(const RWEString& name) const;
    // With notify, each change is told to the gateway's listeners (a removal as null).
    // Destroy every definition that is not read-only.
    void removeUserFilters(int notify = 0);
    void removeUserLabels(int notify = 0);
    // From the last definition back to the last read-only one: the first of the same
    // name takes def's settings (its name kept for labels); whether one was found.
    bool updateFilterDefinition(const FilterDefinition& def, int notify = 0);
    bool updateLabelDefinition(const LabelDefinition& match, const LabelDefinition& def,
                               int notify = 0);
    const RWOrdered& filterDefinitions() const { return _filterDefinitions; }
    const RWOrdered& labelDefinitions() const { return _labelDefinitions; }

    // The REPLAY_CONFIGURATION entry of the replay file that names the package (a copy);
    // null when none did.
    const FormFileEntry* replayEntry() const { return _replayEntry.get(); }
    void replayEntry(const FormFileEntry& entry);
    // The package's replay settings (owned), or null. The second form makes them anew
    // from a REPLAY_CONFIGURATION entry. replayable(): settings read without fault.
    ReplayConfiguration* replayConfiguration() const { return _replayConfiguration.get(); }
    ReplayConfiguration* replayConfiguration(FormFileEntry* entry);
    int replayable() const;

    // Hidden attributes.
    void insertHidden(const RWEString& name) { _hiddenAttributes.insert(name.data()); }
    void hideAttribute(const RWEString& name);
    bool isHidden(const RWEString& name) const { return _hiddenAttributes.count(name.data()) != 0; }
    bool isHidden(const AttributeDef* def) const { return def && isHidden(def->name()); }
    void resetHiddenAttributes() { _hiddenAttributes.clear(); }

    // Suppressed updates: keys are a child's decimal pid, or "_USER_KEY_".
    virtual int suppressedUpdates() const { return static_cast<int>(_suppressedKeys.size()); }
    virtual int addSuppressedUpdate(const RWEString& key);
    virtual int removeSuppressedUpdate(const RWEString& key);
    virtual bool isSuppressed(const RWEString& key) const {
        return _suppressedKeys.count(key.data()) != 0;
    }
    virtual void userSuppressed(int on);
    virtual bool userSuppressed() const { return isSuppressed(_userKey); }
    static const RWEString _userKey;

    // Update events.
    void setUpdateEventList(const std::vector<RWEString>& events);
    void resetUpdateEventList() { _updateEvents.clear(); }
    bool updateOnEvent(const RWEString& event) const;
    bool updateOnEvent(const std::vector<RWEString>& events) const;

    // Load settings.
    const RWEString& loadMethod() const { return _loadMethod; }
    void loadMethod(const RWEString& text) { _loadMethod = text; }
    const RWEString& loadDetails() const { return _loadDetails; }
    void loadDetails(const RWEString& text) { _loadDetails = text; }
    const RWTime& loadTime() const { return _loadTime; }
    // The given time, or now for null.
    void setLoadTime(const RWTime* time) { _loadTime = time ? *time : RWTime(); }
    const RWEString& preLoadActionFile() const { return _preLoadActionFile; }
    void preLoadActionFile(const RWEString& f) { _preLoadActionFile = f; }
    const RWEString& postLoadActionFile() const { return _postLoadActionFile; }
    void postLoadActionFile(const RWEString& f) { _postLoadActionFile = f; }
    // Load actions: the commands of a load-action file appended to `commands` (owned by
    // the list); whether the file was read.
    int fetchSqlCommands(RWOrdered& commands, const RWEString& file);
    // The pre- (post-) load-action file's commands, run by the repository; whether all ran.
    int runPreLoadActions(Repository& repository);
    int runPostLoadActions(Repository& repository);
    // After load actions that answered failure: when the repository recorded it (it ran
    // them), the unit is rolled back, the package's status records it and true comes back.
    bool actionFailed(Repository& repository, const char* which);
    // Whether the load actions of the last full read failed (its unit was rolled back).
    bool loadActionsFailed() const { return _loadActionsFailed; }
    void insertAttributeFactory(AttributeFactory* group);
    const std::vector<AttributeFactory*>& includedGroups() const { return _includedGroups; }

    // Commands that fill the package (packagecommands.cpp): a generated command per
    // GATEWAYSERVER definition, then those of the COMMAND definitions' files (relative
    // to `directory`), pruned to the ones that fill this package.
    GWCommands& commands();
    void generateCommands(RWEString directory);
    void generateServerCommands();
    // The parameter "System.<name>.DefaultCommand" of the current set, or empty.
    RWEString defaultCommandName() const;
    // The command of that name; without a name the first command; else null.
    GWCommand* defaultCommand();
    // Selects the command's repository definition and records its name (or "None").
    void defaultCommand(GWCommand* command);
    bool defaultCommandEditable() const;
    // Whether the default command must run again (or "System.<name>.ForceReload" is set).
    bool commandRerunRequired();

    // The cell its objects reach the package through; emptied when the package goes.
    const std::shared_ptr<AttributeFactory*>& cell() const { return _cell; }

    static const RWEString _nameAttributeName;

  protected:
    // Copies the other's definition and settings; drops every object.
    void setEqualTo(const AttributeFactory& other);
    // Hands every held object over (the sorted list, then the batch not yet in it) and
    // empties both indexes without letting any object go.
    DictionaryList releaseObjects();
    // Takes the object out of both indexes: the index's reference (empty when not held).
    DictionaryRef takeOut(AttributeDictionary* object) { return unindex(object); }
    // Lets every object go, without events.
    void dropObjects() { dropAll(); }

  private:
    void notifyFilter(int notify, FilterDefinition* def);
    void notifyLabel(int notify, LabelDefinition* def);
    void copyDefinitionsOf(const AttributeFactory& other);
    void destroyDefinitions();
    RepositoryDefinition* firstDefinition() const { return repositoryDefinition(0); }
    RWEString databaseName(const RepositoryDefinition* def) const;
    // Freshly read objects of one update, in id order.
    using ReadSet = std::map<std::string, DictionaryRef>;
    void construct(std::ostream& errors);
    // Unique insert by id into the hash index or a read set (see insert()).
    int admit(AttributeDictionary* object, bool unique, const char* context);
    void dropAll();
    // Takes the object out of both indexes (callback when it was in the sorted list);
    // the reference the index held, or an empty one when it was not held.
    DictionaryRef unindex(AttributeDictionary* object);
    void report(AttributeDictionary& object, const char* prefix, const char* context);
    int readUpdateFile(const RWEString& file, ReadSet& readIn);
    void readForUpdate(Repository& repository, ReadSet& readIn);
    void findUpds(ReadSet& readIn, DictionaryList& updates);
    void findAddsAndUpds(ReadSet& readIn, DictionaryList& adds, DictionaryList& updates);
    void findAddsUpdsAndDels(ReadSet& readIn, DictionaryList& adds, DictionaryList& deletes,
                             DictionaryList& updates);
    void traceReadSet(const ReadSet& readIn) const;

    std::shared_ptr<AttributeFactory*> _cell;
    AttributeFactoryList* _factoryList = nullptr;
    const DatabaseDescriptors* _databaseDescriptors = nullptr;
    std::ostream* _errorStream = nullptr;
    std::unique_ptr<AttributeDef> _packageDef;
    mutable AttributeDef* _idDefCache = nullptr;
    // The sorted list (views of objects held through _idIndex) and the batch not yet in it.
    // These change with every object inserted, the members before and after them are read
    // while objects are made (on other threads too): cache lines of their own.
    alignas(64) std::vector<AttributeDictionary*> _objects;
    std::vector<AttributeDictionary*> _pending;
    ObjectIdIndex _idIndex;
    bool _indexSized = false;  // sized for expectObjects' count
    alignas(64) AttributeFactoryType _factoryType = ATTRIBUTE_FACTORY_PACKAGE;
    RWEString _dataFileName;
    int _templateWritten = 0;
    int _expanded = 0;
    int _writable = 0;
    int _loadMarker = 0;
    std::vector<AttributeFactory*> _includedGroups;
    RWEString _condition;
    RWEString _replayCondition;
    Status _status;
    int _numVirtuals = 0;
    RWOrdered _validAttributes;
    std::vector<std::unique_ptr<RepositoryDefinition>> _repositoryDefinitions;
    RWOrdered _filterDefinitions;
    std::shared_ptr<const FormFileEntry> _replayEntry;
    std::unique_ptr<ReplayConfiguration> _replayConfiguration;
    RWOrdered _labelDefinitions;
    CallBack _removeCallBack = nullptr;
    void* _removeData = nullptr;
    CallBack _insertCallBack = nullptr;
    void* _insertData = nullptr;
    RWTime _loadTime{0UL};
    RWEString _loadMethod{"default startup action"};
    RWEString _loadDetails;
    bool _loadActionsFailed = false;
    RWEString _preLoadActionFile;
    RWEString _postLoadActionFile;
    std::set<std::string> _suppressedKeys;
    std::vector<RWEString> _updateEvents;
    std::set<std::string> _hiddenAttributes;
    alignas(64) int _autoIdCounter = 0;
    std::unique_ptr<GWCommands> _commands;
};
