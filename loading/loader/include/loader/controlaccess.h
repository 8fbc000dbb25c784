// The access classes of the control packages: each is built once over a package's
// factory, resolves the attribute names it reads into traversal paths, and then
// reads the values of any object of the package. A package without an attribute gives
// no path, and every read of it gives the default; isValid() tells whether the
// attributes a class needs exist (it says nothing about values).
//
// LoaderControlField and LoaderAction group the rows of the LoaderControl package by
// loader sequence number.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"
#include "perftable/tableinfo.h"

class ModelDictionary;
class ModelFactory;
class TraversalSpec;

// What every access class shares: the factory's traversal paths, owned, and the reads.
class ControlAccessBase {
  public:
    ControlAccessBase(const ControlAccessBase&) = delete;
    ControlAccessBase& operator=(const ControlAccessBase&) = delete;
    virtual ~ControlAccessBase();

  protected:
    explicit ControlAccessBase(ModelFactory& factory);

    // The traversal path of the attribute (null when the package has none); owned here.
    TraversalSpec* resolve(const char* attribute);
    // The attribute's text; "" when the path, the attribute or its value is missing.
    static RWEString text(TraversalSpec* spec, ModelDictionary* object);
    // The attribute's integer, or `otherwise` when it is missing or null.
    static int integer(TraversalSpec* spec, ModelDictionary* object, int otherwise);
    // The attribute's time, or the zero time when it is missing or null.
    static RWTime time(TraversalSpec* spec, ModelDictionary* object);
    // Whether the flags text holds `letter` (exact case).
    static int flag(TraversalSpec* spec, ModelDictionary* object, char letter);
    // 1 when every path given is not null.
    static int allResolved(std::initializer_list<const TraversalSpec*> specs);

    ModelFactory& _factory;

  private:
    std::vector<std::unique_ptr<TraversalSpec>> _specs;
};

// The six flags of the "keyFlag" attribute of LoaderControl and AggrControl rows.
class ControlFlags {
  public:
    static constexpr char keyLetter = 'K';
    static constexpr char sqlLetter = 'S';
    static constexpr char tsLetter = 'T';
    static constexpr char idLetter = 'I';
    static constexpr char dbKeyLetter = 'D';
    static constexpr char uniqueLetter = 'U';
};

// The base of every access class but ActionControlAccess: the object id, the user and the
// time of the last change. None of the three is required.
class UserAccess : public ControlAccessBase {
  public:
    UserAccess(ModelFactory& factory, const char* idAttribute);
    ~UserAccess() override;

    RWEString objectId(ModelDictionary* object) const;
    RWEString userId(ModelDictionary* object) const;
    RWTime transactionTime(ModelDictionary* object) const;
    int isValid() const { return 1; }

  private:
    TraversalSpec* _id;
    TraversalSpec* _userId;
    TraversalSpec* _transactionTime;
};

// Package "Loader".
class LoaderAccess : public UserAccess {
  public:
    explicit LoaderAccess(ModelFactory& factory);
    ~LoaderAccess() override;

    RWEString executableName(ModelDictionary* object) const;
    // The data gateway definition file.
    RWEString dataGatewayId(ModelDictionary* object) const;
    RWEString description(ModelDictionary* object) const;
    RWEString releaseInfo(ModelDictionary* object) const;
    int isValid() const;

  private:
    TraversalSpec* _executableName;
    TraversalSpec* _dataGateway;
    TraversalSpec* _description;
    TraversalSpec* _releaseInfo;
};

// Package "LoaderControl": one object per extracted column. The configuration set "1.4"
// reads the table-action id from "tableActionId", "1.3" from "dbTableRef"; with any other
// set neither that attribute nor "columnName" is resolved, so the class is not valid.
class LoaderControlAccess : public UserAccess {
  public:
    LoaderControlAccess(ModelFactory& factory, RWEString configSet);
    ~LoaderControlAccess() override;

    RWEString tableLoadId(ModelDictionary* object) const;
    // -1 when missing.
    int loaderSequenceNumber(ModelDictionary* object) const;
    RWEString tableActionId(ModelDictionary* object) const;
    RWEString columnName(ModelDictionary* object) const;
    RWEString sourceType(ModelDictionary* object) const;
    RWEString sourceExpression(ModelDictionary* object) const;
    RWEString sourcePackage(ModelDictionary* object) const;
    int keyFlag(ModelDictionary* object) const;
    int sqlFlag(ModelDictionary* object) const;
    int tsFlag(ModelDictionary* object) const;
    int idFlag(ModelDictionary* object) const;
    int dbKeyFlag(ModelDictionary* object) const;
    int uniqueFlag(ModelDictionary* object) const;
    int isValid() const;

  private:
    TraversalSpec* _tableLoadId;
    TraversalSpec* _loaderSequenceNumber;
    TraversalSpec* _tableActionId = nullptr;
    TraversalSpec* _columnName = nullptr;
    TraversalSpec* _sourceType;
    TraversalSpec* _sourceExpression;
    TraversalSpec* _sourcePackage;
    TraversalSpec* _flags;
};

// Package "LoadAction" under configuration set "1.4": one object per load action.
class LoadActionAccess : public UserAccess {
  public:
    explicit LoadActionAccess(ModelFactory& factory);
    ~LoadActionAccess() override;

    RWEString loadActionId(ModelDictionary* object) const;
    RWEString dbTableRef(ModelDictionary* object) const;
    // "unix", "stored" or "cvpm".
    RWEString executionMode(ModelDictionary* object) const;
    RWEString executable(ModelDictionary* object) const;
    RWEString arguments(ModelDictionary* object) const;
    int isValid() const;

  private:
    TraversalSpec* _loadActionId;
    TraversalSpec* _dbTableRef;
    TraversalSpec* _executionMode;
    TraversalSpec* _executable;
    TraversalSpec* _arguments;
};

// Package "LoadAction" under configuration set "1.3".
class LoadActionAccess13 : public UserAccess {
  public:
    explicit LoadActionAccess13(ModelFactory& factory);
    ~LoadActionAccess13() override;

    RWEString tableLoadId(ModelDictionary* object) const;
    RWEString tableName(ModelDictionary* object) const;
    // 0 when missing.
    int sequenceNumber(ModelDictionary* object) const;
    // "POST" marks an action after the load.
    RWEString prePost(ModelDictionary* object) const;
    RWEString executionMode(ModelDictionary* object) const;
    RWEString executable(ModelDictionary* object) const;
    RWEString arguments(ModelDictionary* object) const;
    int isValid() const;

  private:
    TraversalSpec* _tableLoadId;
    TraversalSpec* _tableName;
    TraversalSpec* _sequenceNumber;
    TraversalSpec* _prePost;
    TraversalSpec* _executionMode;
    TraversalSpec* _executable;
    TraversalSpec* _arguments;
};

// Package "ActionControl": one object per table action. No base, no validity check.
class ActionControlAccess : public ControlAccessBase {
  public:
    explicit ActionControlAccess(ModelFactory& factory);
    ~ActionControlAccess() override;

    RWEString tableActionId(ModelDictionary* object) const;
    // -1 when missing.
    int actionSequenceNumber(ModelDictionary* object) const;
    RWEString actionType(ModelDictionary* object) const;
    RWEString actionKey(ModelDictionary* object) const;
    // The package has no attribute of its own for it: the "actionKey" text.
    RWEString calendarVariable(ModelDictionary* object) const;

  private:
    TraversalSpec* _tableActionId;
    TraversalSpec* _actionSequenceNumber;
    TraversalSpec* _actionType;
    TraversalSpec* _actionKey;
};

// Package "AggrControl": one object per aggregated column. No validity check.
class AggrTableAccess : public UserAccess {
  public:
    explicit AggrTableAccess(ModelFactory& factory);
    ~AggrTableAccess() override;

    RWEString aggrId(ModelDictionary* object) const;
    RWEString columnName(ModelDictionary* object) const;
    RWEString sourceExpression(ModelDictionary* object) const;
    int keyFlag(ModelDictionary* object) const;
    int sqlFlag(ModelDictionary* object) const;
    int tsFlag(ModelDictionary* object) const;
    int idFlag(ModelDictionary* object) const;
    int dbKeyFlag(ModelDictionary* object) const;
    int uniqueFlag(ModelDictionary* object) const;

  private:
    TraversalSpec* _aggrId;
    TraversalSpec* _columnName;
    TraversalSpec* _sourceExpression;
    TraversalSpec* _flags;
};

// Package "AggrGroup". No validity check.
class AggrGroupAccess : public UserAccess {
  public:
    explicit AggrGroupAccess(ModelFactory& factory);
    ~AggrGroupAccess() override;

    RWEString groupByList(ModelDictionary* object) const;
    RWEString tableActionId(ModelDictionary* object) const;

  private:
    TraversalSpec* _groupByList;
    TraversalSpec* _tableActionId;
};

// Package "DatabaseTable": one object per database target.
class DatabaseTableAccess : public UserAccess {
  public:
    explicit DatabaseTableAccess(ModelFactory& factory);
    ~DatabaseTableAccess() override;

    RWEString tableName(ModelDictionary* object) const;
    RWEString sid(ModelDictionary* object) const;
    RWEString username(ModelDictionary* object) const;
    // The stored text; the installation keeps the mask "******" there.
    RWEString password(ModelDictionary* object) const;
    // Not required.
    RWEString calendarVariableName(ModelDictionary* object) const;
    // "IU"/"InsertUpdate" 1, "UI"/"UpdateInsert" 2, "I"/"Insert" 3, "U"/"Update" 4, exact
    // case; anything else 0.
    TableInsertMode insertMode(ModelDictionary* object) const;
    RWEString mapTableName(ModelDictionary* object) const;
    RWEString historyTableName(ModelDictionary* object) const;
    RWEString factTableName(ModelDictionary* object) const;
    RWEString calendarTableName(ModelDictionary* object) const;
    // False only for exactly "0" or "N".
    int requeue(ModelDictionary* object) const;
    int isValid() const;

  private:
    TraversalSpec* _tableName;
    TraversalSpec* _sid;
    TraversalSpec* _username;
    TraversalSpec* _password;
    TraversalSpec* _calendarVariable;
    TraversalSpec* _insertMode;
    TraversalSpec* _mapTableName;
    TraversalSpec* _historyTableName;
    TraversalSpec* _factTableName;
    TraversalSpec* _calendarTableName;
    TraversalSpec* _requeue;
};

// Package "ActionOnError": the error rules.
class ActionOnErrorAccess : public UserAccess {
  public:
    explicit ActionOnErrorAccess(ModelFactory& factory);
    ~ActionOnErrorAccess() override;

    RWEString statePattern(ModelDictionary* object) const;
    RWEString codePattern(ModelDictionary* object) const;
    RWEString action(ModelDictionary* object) const;
    int isValid() const;

  private:
    TraversalSpec* _statePattern;
    TraversalSpec* _codePattern;
    TraversalSpec* _action;
};

// Package "Argument".
class ArgumentAccess : public UserAccess {
  public:
    explicit ArgumentAccess(ModelFactory& factory);
    ~ArgumentAccess() override;

    RWEString argumentId(ModelDictionary* object) const;
    RWEString type(ModelDictionary* object) const;
    RWEString value(ModelDictionary* object) const;
    RWEString argumentDescriptionId(ModelDictionary* object) const;
    int isValid() const;

  private:
    TraversalSpec* _argumentId;
    TraversalSpec* _type;
    TraversalSpec* _value;
    TraversalSpec* _argumentDescriptionId;
};

// Package "CommanderAction".
class CommanderActionAccess : public UserAccess {
  public:
    explicit CommanderActionAccess(ModelFactory& factory);
    ~CommanderActionAccess() override;

    RWEString commanderId(ModelDictionary* object) const;
    RWEString tableLoadId(ModelDictionary* object) const;
    RWEString parentTableLoadId(ModelDictionary* object) const;
    RWEString loaderId(ModelDictionary* object) const;
    int isValid() const;

  private:
    TraversalSpec* _commanderId;
    TraversalSpec* _tableLoadId;
    TraversalSpec* _parentTableLoadId;
    TraversalSpec* _loaderId;
};

// Package "Commander".
class CommanderAccess : public UserAccess {
  public:
    explicit CommanderAccess(ModelFactory& factory);
    ~CommanderAccess() override;

    RWEString argumentId(ModelDictionary* object) const;
    int isValid() const;

  private:
    TraversalSpec* _argumentId;
};

// Package "Sentry".
class SentryAccess : public UserAccess {
  public:
    explicit SentryAccess(ModelFactory& factory);
    ~SentryAccess() override;

    RWEString directory(ModelDictionary* object) const;
    RWEString filePattern(ModelDictionary* object) const;
    RWEString okDirectory(ModelDictionary* object) const;
    RWEString failDirectory(ModelDictionary* object) const;
    RWEString logDirectory(ModelDictionary* object) const;
    RWEString commanderId(ModelDictionary* object) const;
    RWEString argId(ModelDictionary* object) const;
    int isValid() const;

  private:
    TraversalSpec* _directory;
    TraversalSpec* _filePattern;
    TraversalSpec* _okDirectory;
    TraversalSpec* _failDirectory;
    TraversalSpec* _logDirectory;
    TraversalSpec* _commanderId;
    TraversalSpec* _argId;
};

// Package "ParserState": the transitions of the parser script.
class ParserStateAccess : public UserAccess {
  public:
    explicit ParserStateAccess(ModelFactory& factory);
    ~ParserStateAccess() override;

    RWEString loaderId(ModelDictionary* object) const;
    RWEString state(ModelDictionary* object) const;
    RWEString matchToken(ModelDictionary* object) const;
    RWEString newState(ModelDictionary* object) const;
    RWEString action(ModelDictionary* object) const;
    RWEString tokenSourceString(ModelDictionary* object) const;
    int isValid() const;

  private:
    TraversalSpec* _loaderId;
    TraversalSpec* _state;
    TraversalSpec* _matchToken;
    TraversalSpec* _newState;
    TraversalSpec* _action;
    TraversalSpec* _tokenSource;
};

// One column row of the LoaderControl package. Identity: the column name, then the
// table-action id (both exact case).
class LoaderControlField : public RWCollectable {
  public:
    // Null texts are stored as "". The object and the access are not owned.
    LoaderControlField(const char* tableActionId, const char* columnName, ModelDictionary* object,
                       LoaderControlAccess* access);
    LoaderControlField(const LoaderControlField& other);
    LoaderControlField& operator=(const LoaderControlField&) = delete;
    ~LoaderControlField() override;

    // A copy owned by the caller.
    LoaderControlField* clone() const;

    const RWEString& columnName() const { return _columnName; }
    const RWEString& tableActionId() const { return _tableActionId; }
    ModelDictionary* object() const { return _object; }
    // Read through the access from the row at the time of the call.
    RWEString sourceType() const;
    RWEString sourceExpression() const;
    RWEString sourcePackage() const;
    int keyFlag() const;
    int sqlFlag() const;
    int tsFlag() const;
    int idFlag() const;
    int dbKeyFlag() const;
    int uniqueFlag() const;

    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

  private:
    RWEString _tableActionId;
    RWEString _columnName;
    ModelDictionary* _object;
    LoaderControlAccess* _access;
};

// The column rows of one loader sequence number (the collectable's integer), in insertion
// order, without two of one identity.
class LoaderAction : public RWCollectableInt {
  public:
    // The access is not owned.
    LoaderAction(int loaderSequenceNumber, LoaderControlAccess* access);
    LoaderAction(const LoaderAction& other);
    LoaderAction& operator=(const LoaderAction&) = delete;
    ~LoaderAction() override;

    // A copy owned by the caller.
    LoaderAction* clone() const;

    int loaderSequenceNumber() const { return value(); }
    // The group's table-action id: the first field's.
    const RWEString& tableActionId() const { return _tableActionId; }
    int entries() const { return static_cast<int>(_fields.size()); }
    // The i-th field in insertion order (not checked).
    LoaderControlField* field(int i) const { return _fields[static_cast<size_t>(i)].get(); }

    // Adds the row's field; 0 (nothing added) when one of that column name and table-action
    // id is held already, else 1. Either way an empty group table-action id takes the row's.
    int addControlField(ModelDictionary* object);
    // The held field of that identity, or null.
    LoaderControlField* findField(const char* tableActionId, const char* columnName) const;

  private:
    void hold(std::unique_ptr<LoaderControlField> field);

    std::vector<std::unique_ptr<LoaderControlField>> _fields;
    RWEResizeHashTable _byIdentity;
    RWEString _tableActionId;
    LoaderControlAccess* _access;
};
