#include "loader/controlaccess.h"

#include <cstring>

#include "formula/filterable.h"
#include "formula/traversal.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"

namespace {

// The value the path leads to from the object; empty when there is none.
CvValue valueOf(TraversalSpec* spec, ModelDictionary* object) {
    if (!spec || !object) return CvValue();
    return Filterable(object).specAttrGet(*spec, 0, 1);
}

}  // namespace

// --- Common mechanics -------------------------------------------------------------------------

ControlAccessBase::ControlAccessBase(ModelFactory& factory) : _factory(factory) {}

ControlAccessBase::~ControlAccessBase() = default;

TraversalSpec* ControlAccessBase::resolve(const char* attribute) {
    RWEString error, detail;
    TraversalSpec* spec = _factory.generateSpec(attribute, &error, &detail, 0, 0, 0);
    if (spec) _specs.emplace_back(spec);
    return spec;
}

RWEString ControlAccessBase::text(TraversalSpec* spec, ModelDictionary* object) {
    const CvValue v = valueOf(spec, object);
    RWEString out;
    if (!v.isNull()) v.valueAsString(out);
    return out;
}

int ControlAccessBase::integer(TraversalSpec* spec, ModelDictionary* object, int otherwise) {
    const CvValue v = valueOf(spec, object);
    return v.isNull() ? otherwise : v.getInt();
}

RWTime ControlAccessBase::time(TraversalSpec* spec, ModelDictionary* object) {
    const CvValue v = valueOf(spec, object);
    return v.isNull() ? RWTime(0UL) : v.getTime();
}

int ControlAccessBase::flag(TraversalSpec* spec, ModelDictionary* object, char letter) {
    const RWEString flags = text(spec, object);
    return std::memchr(flags.data(), letter, flags.length()) ? 1 : 0;
}

int ControlAccessBase::allResolved(std::initializer_list<const TraversalSpec*> specs) {
    for (const TraversalSpec* s : specs)
        if (!s) return 0;
    return 1;
}

// --- UserAccess -------------------------------------------------------------------------------

UserAccess::UserAccess(ModelFactory& factory, const char* idAttribute)
    : ControlAccessBase(factory),
      _id(resolve(idAttribute ? idAttribute : "")),
      _userId(resolve("userId")),
      _transactionTime(resolve("transactionTime")) {}

UserAccess::~UserAccess() = default;

RWEString UserAccess::objectId(ModelDictionary* object) const {
    return text(_id, object);
}

RWEString UserAccess::userId(ModelDictionary* object) const {
    return text(_userId, object);
}

RWTime UserAccess::transactionTime(ModelDictionary* object) const {
    return time(_transactionTime, object);
}

// --- Loader -----------------------------------------------------------------------------------

LoaderAccess::LoaderAccess(ModelFactory& factory)
    : UserAccess(factory, "Id"),
      _executableName(resolve("executableName")),
      _dataGateway(resolve("dataGateway")),
      _description(resolve("description")),
      _releaseInfo(resolve("releaseInfo")) {}

LoaderAccess::~LoaderAccess() = default;

RWEString LoaderAccess::executableName(ModelDictionary* o) const { return text(_executableName, o); }
RWEString LoaderAccess::dataGatewayId(ModelDictionary* o) const { return text(_dataGateway, o); }
RWEString LoaderAccess::description(ModelDictionary* o) const { return text(_description, o); }
RWEString LoaderAccess::releaseInfo(ModelDictionary* o) const { return text(_releaseInfo, o); }

int LoaderAccess::isValid() const {
    return allResolved({_executableName, _dataGateway, _description, _releaseInfo});
}

// --- LoaderControl ----------------------------------------------------------------------------

LoaderControlAccess::LoaderControlAccess(ModelFactory& factory, RWEString configSet)
    : UserAccess(factory, "Id"),
      _tableLoadId(resolve("tableLoadId")),
      _loaderSequenceNumber(resolve("loaderSequenceNumber")),
      _sourceType(resolve("sourceType")),
      _sourceExpression(resolve("sourceExpression")),
      _sourcePackage(resolve("sourcePackage")),
      _flags(resolve("keyFlag")) {
    const char* tableAction = configSet == "1.4" ? "tableActionId" : configSet == "1.3" ? "dbTableRef" : nullptr;
    if (tableAction) {
        _tableActionId = resolve(tableAction);
        _columnName = resolve("columnName");
    }
}

LoaderControlAccess::~LoaderControlAccess() = default;

RWEString LoaderControlAccess::tableLoadId(ModelDictionary* o) const { return text(_tableLoadId, o); }
int LoaderControlAccess::loaderSequenceNumber(ModelDictionary* o) const {
    return integer(_loaderSequenceNumber, o, -1);
}
RWEString LoaderControlAccess::tableActionId(ModelDictionary* o) const { return text(_tableActionId, o); }
RWEString LoaderControlAccess::columnName(ModelDictionary* o) const { return text(_columnName, o); }
RWEString LoaderControlAccess::sourceType(ModelDictionary* o) const { return text(_sourceType, o); }
RWEString LoaderControlAccess::sourceExpression(ModelDictionary* o) const { return text(_sourceExpression, o); }
RWEString LoaderControlAccess::sourcePackage(ModelDictionary* o) const { return text(_sourcePackage, o); }
int LoaderControlAccess::keyFlag(ModelDictionary* o) const { return flag(_flags, o, ControlFlags::keyLetter); }
int LoaderControlAccess::sqlFlag(ModelDictionary* o) const { return flag(_flags, o, ControlFlags::sqlLetter); }
int LoaderControlAccess::tsFlag(ModelDictionary* o) const { return flag(_flags, o, ControlFlags::tsLetter); }
int LoaderControlAccess::idFlag(ModelDictionary* o) const { return flag(_flags, o, ControlFlags::idLetter); }
int LoaderControlAccess::dbKeyFlag(ModelDictionary* o) const { return flag(_flags, o, ControlFlags::dbKeyLetter); }
int LoaderControlAccess::uniqueFlag(ModelDictionary* o) const {
    return flag(_flags, o, ControlFlags::uniqueLetter);
}

int LoaderControlAccess::isValid() const {
    return allResolved({_tableLoadId, _loaderSequenceNumber, _tableActionId, _columnName, _sourceType,
                        _sourceExpression, _sourcePackage});
}

// --- LoadAction -------------------------------------------------------------------------------

LoadActionAccess::LoadActionAccess(ModelFactory& factory)
    : UserAccess(factory, "Id"),
      _loadActionId(resolve("Id")),
      _dbTableRef(resolve("dbTableRef")),
      _executionMode(resolve("executionMode")),
      _executable(resolve("executable")),
      _arguments(resolve("arguments")) {}

LoadActionAccess::~LoadActionAccess() = default;

RWEString LoadActionAccess::loadActionId(ModelDictionary* o) const { return text(_loadActionId, o); }
RWEString LoadActionAccess::dbTableRef(ModelDictionary* o) const { return text(_dbTableRef, o); }
RWEString LoadActionAccess::executionMode(ModelDictionary* o) const { return text(_executionMode, o); }
RWEString LoadActionAccess::executable(ModelDictionary* o) const { return text(_executable, o); }
RWEString LoadActionAccess::arguments(ModelDictionary* o) const { return text(_arguments, o); }

int LoadActionAccess::isValid() const {
    return allResolved({_dbTableRef, _executionMode, _executable, _arguments});
}

LoadActionAccess13::LoadActionAccess13(ModelFactory& factory)
    : UserAccess(factory, "Id"),
      _tableLoadId(resolve("tableLoadId")),
      _tableName(resolve("tableName")),
      _sequenceNumber(resolve("sequenceNumber")),
      _prePost(resolve("prePost")),
      _executionMode(resolve("executionMode")),
      _executable(resolve("executable")),
      _arguments(resolve("arguments")) {}

LoadActionAccess13::~LoadActionAccess13() = default;

RWEString LoadActionAccess13::tableLoadId(ModelDictionary* o) const { return text(_tableLoadId, o); }
RWEString LoadActionAccess13::tableName(ModelDictionary* o) const { return text(_tableName, o); }
int LoadActionAccess13::sequenceNumber(ModelDictionary* o) const { return integer(_sequenceNumber, o, 0); }
RWEString LoadActionAccess13::prePost(ModelDictionary* o) const { return text(_prePost, o); }
RWEString LoadActionAccess13::executionMode(ModelDictionary* o) const { return text(_executionMode, o); }
RWEString LoadActionAccess13::executable(ModelDictionary* o) const { return text(_executable, o); }
RWEString LoadActionAccess13::arguments(ModelDictionary* o) const { return text(_arguments, o); }

int LoadActionAccess13::isValid() const {
    return allResolved({_tableLoadId, _tableName, _sequenceNumber, _prePost, _executionMode, _executable,
                        _arguments});
}

// --- ActionControl ----------------------------------------------------------------------------

ActionControlAccess::ActionControlAccess(ModelFactory& factory)
    : ControlAccessBase(factory),
      _tableActionId(resolve("tableActionId")),
      _actionSequenceNumber(resolve("actionSequenceNumber")),
      _actionType(resolve("actionType")),
      _actionKey(resolve("actionKey")) {}

ActionControlAccess::~ActionControlAccess() = default;

RWEString ActionControlAccess::tableActionId(ModelDictionary* o) const { return text(_tableActionId, o); }
int ActionControlAccess::actionSequenceNumber(ModelDictionary* o) const {
    return integer(_actionSequenceNumber, o, -1);
}
RWEString ActionControlAccess::actionType(ModelDictionary* o) const { return text(_actionType, o); }
RWEString ActionControlAccess::actionKey(ModelDictionary* o) const { return text(_actionKey, o); }
RWEString ActionControlAccess::calendarVariable(ModelDictionary* o) const { return text(_actionKey, o); }

// --- AggrControl and AggrGroup ----------------------------------------------------------------

AggrTableAccess::AggrTableAccess(ModelFactory& factory)
    : UserAccess(factory, "Id"),
      _aggrId(resolve("aggrId")),
      _columnName(resolve("columnName")),
      _sourceExpression(resolve("sourceExpression")),
      _flags(resolve("keyFlag")) {}

AggrTableAccess::~AggrTableAccess() = default;

RWEString AggrTableAccess::aggrId(ModelDictionary* o) const { return text(_aggrId, o); }
RWEString AggrTableAccess::columnName(ModelDictionary* o) const { return text(_columnName, o); }
RWEString AggrTableAccess::sourceExpression(ModelDictionary* o) const { return text(_sourceExpression, o); }
int AggrTableAccess::keyFlag(ModelDictionary* o) const { return flag(_flags, o, ControlFlags::keyLetter); }
int AggrTableAccess::sqlFlag(ModelDictionary* o) const { return flag(_flags, o, ControlFlags::sqlLetter); }
int AggrTableAccess::tsFlag(ModelDictionary* o) const { return flag(_flags, o, ControlFlags::tsLetter); }
int AggrTableAccess::idFlag(ModelDictionary* o) const { return flag(_flags, o, ControlFlags::idLetter); }
int AggrTableAccess::dbKeyFlag(ModelDictionary* o) const { return flag(_flags, o, ControlFlags::dbKeyLetter); }
int AggrTableAccess::uniqueFlag(ModelDictionary* o) const { return flag(_flags, o, ControlFlags::uniqueLetter); }

AggrGroupAccess::AggrGroupAccess(ModelFactory& factory)
    : UserAccess(factory, "Id"), _groupByList(resolve("groupByList")), _tableActionId(resolve("tableActionId")) {}

AggrGroupAccess::~AggrGroupAccess() = default;

RWEString AggrGroupAccess::groupByList(ModelDictionary* o) const { return text(_groupByList, o); }
RWEString AggrGroupAccess::tableActionId(ModelDictionary* o) const { return text(_tableActionId, o); }

// --- DatabaseTable ----------------------------------------------------------------------------

DatabaseTableAccess::DatabaseTableAccess(ModelFactory& factory)
    : UserAccess(factory, "Id"),
      _tableName(resolve("tableName")),
      _sid(resolve("sid")),
      _username(resolve("username")),
      _password(resolve("password")),
      _calendarVariable(resolve("calendarVariable")),
      _insertMode(resolve("insertMode")),
      _mapTableName(resolve("mapTableName")),
      _historyTableName(resolve("historyTableName")),
      _factTableName(resolve("factTableName")),
      _calendarTableName(resolve("calendarTableName")),
      _requeue(resolve("requeue")) {}

DatabaseTableAccess::~DatabaseTableAccess() = default;

RWEString DatabaseTableAccess::tableName(ModelDictionary* o) const { return text(_tableName, o); }
RWEString DatabaseTableAccess::sid(ModelDictionary* o) const { return text(_sid, o); }
RWEString DatabaseTableAccess::username(ModelDictionary* o) const { return text(_username, o); }
RWEString DatabaseTableAccess::password(ModelDictionary* o) const { return text(_password, o); }
RWEString DatabaseTableAccess::calendarVariableName(ModelDictionary* o) const {
    return text(_calendarVariable, o);
}

TableInsertMode DatabaseTableAccess::insertMode(ModelDictionary* o) const {
    const RWEString mode = text(_insertMode, o);
    if (mode == "IU" || mode == "InsertUpdate") return InsertUpdate;
    if (mode == "UI" || mode == "UpdateInsert") return UpdateInsert;
    if (mode == "I" || mode == "Insert") return InsertOnly;
    if (mode == "U" || mode == "Update") return UpdateOnly;
    return NoInsertMode;
}

RWEString DatabaseTableAccess::mapTableName(ModelDictionary* o) const { return text(_mapTableName, o); }
RWEString DatabaseTableAccess::historyTableName(ModelDictionary* o) const { return text(_historyTableName, o); }
RWEString DatabaseTableAccess::factTableName(ModelDictionary* o) const { return text(_factTableName, o); }
RWEString DatabaseTableAccess::calendarTableName(ModelDictionary* o) const {
    return text(_calendarTableName, o);
}

int DatabaseTableAccess::requeue(ModelDictionary* o) const {
    const RWEString value = text(_requeue, o);
    return value == "0" || value == "N" ? 0 : 1;
}

int DatabaseTableAccess::isValid() const {
    return allResolved({_tableName, _sid, _username, _password, _insertMode, _mapTableName, _historyTableName,
                        _factTableName, _calendarTableName, _requeue});
}

// --- ActionOnError, Argument, CommanderAction, Commander, Sentry, ParserState ------------------

ActionOnErrorAccess::ActionOnErrorAccess(ModelFactory& factory)
    : UserAccess(factory, "Id"),
      _statePattern(resolve("statePattern")),
      _codePattern(resolve("codePattern")),
      _action(resolve("action")) {}

ActionOnErrorAccess::~ActionOnErrorAccess() = default;

RWEString ActionOnErrorAccess::statePattern(ModelDictionary* o) const { return text(_statePattern, o); }
RWEString ActionOnErrorAccess::codePattern(ModelDictionary* o) const { return text(_codePattern, o); }
RWEString ActionOnErrorAccess::action(ModelDictionary* o) const { return text(_action, o); }
int ActionOnErrorAccess::isValid() const { return allResolved({_statePattern, _codePattern, _action}); }

ArgumentAccess::ArgumentAccess(ModelFactory& factory)
    : UserAccess(factory, "Id"),
      _argumentId(resolve("argumentId")),
      _type(resolve("type")),
      _value(resolve("value")),
      _argumentDescriptionId(resolve("argumentDescriptionId")) {}

ArgumentAccess::~ArgumentAccess() = default;

RWEString ArgumentAccess::argumentId(ModelDictionary* o) const { return text(_argumentId, o); }
RWEString ArgumentAccess::type(ModelDictionary* o) const { return text(_type, o); }
RWEString ArgumentAccess::value(ModelDictionary* o) const { return text(_value, o); }
RWEString ArgumentAccess::argumentDescriptionId(ModelDictionary* o) const {
    return text(_argumentDescriptionId, o);
}
int ArgumentAccess::isValid() const { return allResolved({_argumentId, _type, _value, _argumentDescriptionId}); }

CommanderActionAccess::CommanderActionAccess(ModelFactory& factory)
    : UserAccess(factory, "Id"),
      _commanderId(resolve("commanderId")),
      _tableLoadId(resolve("tableLoadId")),
      _parentTableLoadId(resolve("parentTableLoadId")),
      _loaderId(resolve("loaderId")) {}

CommanderActionAccess::~CommanderActionAccess() = default;

RWEString CommanderActionAccess::commanderId(ModelDictionary* o) const { return text(_commanderId, o); }
RWEString CommanderActionAccess::tableLoadId(ModelDictionary* o) const { return text(_tableLoadId, o); }
RWEString CommanderActionAccess::parentTableLoadId(ModelDictionary* o) const {
    return text(_parentTableLoadId, o);
}
RWEString CommanderActionAccess::loaderId(ModelDictionary* o) const { return text(_loaderId, o); }
int CommanderActionAccess::isValid() const {
    return allResolved({_commanderId, _tableLoadId, _parentTableLoadId, _loaderId});
}

CommanderAccess::CommanderAccess(ModelFactory& factory)
    : UserAccess(factory, "Id"), _argumentId(resolve("argumentId")) {}

CommanderAccess::~CommanderAccess() = default;

RWEString CommanderAccess::argumentId(ModelDictionary* o) const { return text(_argumentId, o); }
int CommanderAccess::isValid() const { return allResolved({_argumentId}); }

SentryAccess::SentryAccess(ModelFactory& factory)
    : UserAccess(factory, "Id"),
      _directory(resolve("directory")),
      _filePattern(resolve("filePattern")),
      _okDirectory(resolve("okDirectory")),
      _failDirectory(resolve("failDirectory")),
      _logDirectory(resolve("logDirectory")),
      _commanderId(resolve("commanderId")),
      _argId(resolve("argId")) {}

SentryAccess::~SentryAccess() = default;

RWEString SentryAccess::directory(ModelDictionary* o) const { return text(_directory, o); }
RWEString SentryAccess::filePattern(ModelDictionary* o) const { return text(_filePattern, o); }
RWEString SentryAccess::okDirectory(ModelDictionary* o) const { return text(_okDirectory, o); }
RWEString SentryAccess::failDirectory(ModelDictionary* o) const { return text(_failDirectory, o); }
RWEString SentryAccess::logDirectory(ModelDictionary* o) const { return text(_logDirectory, o); }
RWEString SentryAccess::commanderId(ModelDictionary* o) const { return text(_commanderId, o); }
RWEString SentryAccess::argId(ModelDictionary* o) const { return text(_argId, o); }
int SentryAccess::isValid() const {
    return allResolved({_directory, _filePattern, _okDirectory, _failDirectory, _logDirectory, _commanderId, _argId});
}

ParserStateAccess::ParserStateAccess(ModelFactory& factory)
    : UserAccess(factory, "Id"),
      _loaderId(resolve("loaderId")),
      _state(resolve("state")),
      _matchToken(resolve("matchToken")),
      _newState(resolve("newState")),
      _action(resolve("action")),
      _tokenSource(resolve("tokenSource")) {}

ParserStateAccess::~ParserStateAccess() = default;

RWEString ParserStateAccess::loaderId(ModelDictionary* o) const { return text(_loaderId, o); }
RWEString ParserStateAccess::state(ModelDictionary* o) const { return text(_state, o); }
RWEString ParserStateAccess::matchToken(ModelDictionary* o) const { return text(_matchToken, o); }
RWEString ParserStateAccess::newState(ModelDictionary* o) const { return text(_newState, o); }
RWEString ParserStateAccess::action(ModelDictionary* o) const { return text(_action, o); }
RWEString ParserStateAccess::tokenSourceString(ModelDictionary* o) const { return text(_tokenSource, o); }
int ParserStateAccess::isValid() const {
    return allResolved({_loaderId, _state, _matchToken, _newState, _action, _tokenSource});
}

// --- LoaderControlField -----------------------------------------------------------------------

LoaderControlField::LoaderControlField(const char* tableActionId, const char* columnName,
                                       ModelDictionary* object, LoaderControlAccess* access)
    : _tableActionId(tableActionId ? tableActionId : ""),
      _columnName(columnName ? columnName : ""),
      _object(object),
      _access(access) {}

LoaderControlField::LoaderControlField(const LoaderControlField& other) = default;

LoaderControlField::~LoaderControlField() = default;

LoaderControlField* LoaderControlField::clone() const {
    return new LoaderControlField(*this);
}

RWEString LoaderControlField::sourceType() const { return _access ? _access->sourceType(_object) : RWEString(); }
RWEString LoaderControlField::sourceExpression() const {
    return _access ? _access->sourceExpression(_object) : RWEString();
}
RWEString LoaderControlField::sourcePackage() const {
    return _access ? _access->sourcePackage(_object) : RWEString();
}
int LoaderControlField::keyFlag() const { return _access ? _access->keyFlag(_object) : 0; }
int LoaderControlField::sqlFlag() const { return _access ? _access->sqlFlag(_object) : 0; }
int LoaderControlField::tsFlag() const { return _access ? _access->tsFlag(_object) : 0; }
int LoaderControlField::idFlag() const { return _access ? _access->idFlag(_object) : 0; }
int LoaderControlField::dbKeyFlag() const { return _access ? _access->dbKeyFlag(_object) : 0; }
int LoaderControlField::uniqueFlag() const { return _access ? _access->uniqueFlag(_object) : 0; }

int LoaderControlField::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const LoaderControlField*>(other);
    if (!o) return RWCollectable::compareTo(other);
    const int byColumn = _columnName.compareTo(o->_columnName);
    if (byColumn != 0) return byColumn;
    return _tableActionId.compareTo(o->_tableActionId);
}

bool LoaderControlField::isEqual(const RWCollectable* other) const {
    return dynamic_cast<const LoaderControlField*>(other) && compareTo(other) == 0;
}

unsigned LoaderControlField::hash() const {
    return _columnName.hash(RWCString::exact) + _tableActionId.hash(RWCString::exact);
}

// --- LoaderAction -----------------------------------------------------------------------------

namespace {
constexpr unsigned kBuckets = 61;
}

LoaderAction::LoaderAction(int loaderSequenceNumber, LoaderControlAccess* access)
    : RWCollectableInt(loaderSequenceNumber), _byIdentity(kBuckets, 1), _access(access) {}

LoaderAction::LoaderAction(const LoaderAction& other)
    : RWCollectableInt(other.value()),
      _byIdentity(kBuckets, 1),
      _tableActionId(other._tableActionId),
      _access(other._access) {
    for (const auto& f : other._fields) hold(std::unique_ptr<LoaderControlField>(f->clone()));
}

LoaderAction::~LoaderAction() {
    _byIdentity.clear();
}

LoaderAction* LoaderAction::clone() const {
    return new LoaderAction(*this);
}

void LoaderAction::hold(std::unique_ptr<LoaderControlField> field) {
    _byIdentity.insert(field.get());
    _fields.push_back(std::move(field));
}

int LoaderAction::addControlField(ModelDictionary* object) {
    if (!_access) return 0;
    const LoaderControlField candidate(_access->tableActionId(object).data(), _access->columnName(object).data(),
                                       object, _access);
    if (_tableActionId.isNull()) _tableActionId = candidate.tableActionId();
    if (_byIdentity.find(&candidate)) return 0;
    hold(std::unique_ptr<LoaderControlField>(candidate.clone()));
    return 1;
}

LoaderControlField* LoaderAction::findField(const char* tableActionId, const char* columnName) const {
    const LoaderControlField key(tableActionId, columnName, nullptr, nullptr);
    return static_cast<LoaderControlField*>(_byIdentity.find(&key));
}
