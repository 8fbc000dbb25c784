// PerformTableDef: the definition a perform table is built from. Columns are added one by
// one, each naming a package and either an expression or an SQL text with braced
// expressions; buildTable makes the table (one column per definition, "name[i]" columns
// for further placeholders) and collates the objects of every package the placeholders
// use into rows keyed by the key columns.
//
// The definition reports through its log user (codes IPN, DCN, CVE, UBE, ICE, PKN, PKS,
// DPK) and return values, and raises nothing of its own; exceptions of the expression
// language, a row validator or a state initializer pass out of buildTable unchanged, the
// definition staying usable.
//
// Of a gateway it needs two things only, behind PerformPackageSource: a package by name
// and whether a package has an attribute of a name. CvGatewayPackageSource serves them
// from the gateway model; the loader brings its own source for the old model and builds
// with PerformTableDef::LoaderBuild, its earlier behaviour: no attributeFlag, failing
// columns refused without ICE and replacement, no trace lines, no "Create row failed."
// note and no rejected-row count, no expression state, and its own DCN, CVE and UBE texts.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvExpState;
class CvExpStateInitializer;
class CvGateway;
class Filterable;
class FilterableCollection;
class LogUser;
class NameValueManager;
class PerformColumnDef;
class PerformColumnHeading;
class PerformTableDef;
class PerformTableHandle;
class PerformTableRow;
class RWOrdered;

class PerformPackageSource {
  public:
    virtual ~PerformPackageSource();
    // The package of exactly that name, or null.
    virtual FilterableCollection* findPackage(const RWEString& name) = 0;
    // 1 when `package` (one this source answered) has an attribute named `name`.
    virtual int hasAttribute(FilterableCollection* package, const RWEString& name) = 0;
};

// Packages of a gateway of the gateway model (not owned); a null gateway has none.
class CvGatewayPackageSource : public PerformPackageSource {
  public:
    explicit CvGatewayPackageSource(CvGateway* gateway) : _gateway(gateway) {}
    FilterableCollection* findPackage(const RWEString& name) override;
    int hasAttribute(FilterableCollection* package, const RWEString& name) override;

  private:
    CvGateway* _gateway;
};

// Asked about every row collation fills; 0 drops the row.
class PerformRowValidator {
  public:
    virtual ~PerformRowValidator();
    virtual int isValid(PerformTableDef& definition, PerformTableRow& row, Filterable* object) = 0;
};

class PerformTableDef : public RWCollectableString {
  public:
    enum Build { CurrentBuild, LoaderBuild };

    PerformTableDef(RWEString name, CvGateway* gateway, LogUser& logUser,
                    PerformRowValidator* rowValidator, CvExpState* expState,
                    CvExpStateInitializer* stateInitializer);
    PerformTableDef(RWEString name, CvGateway* gateway, LogUser& logUser, int quietNullKeys);
    // Over any package source (not owned, outliving the definition). LoaderBuild ignores
    // the expression state.
    PerformTableDef(RWEString name, PerformPackageSource& packages, LogUser& logUser, Build build,
                    PerformRowValidator* rowValidator = nullptr, CvExpState* expState = nullptr,
                    CvExpStateInitializer* stateInitializer = nullptr, int quietNullKeys = 0);
    PerformTableDef(const PerformTableDef&) = delete;
    PerformTableDef& operator=(const PerformTableDef&) = delete;
    // Destroys the column definitions and the table handle (the table lives on while other
    // handles hold it); gateway, validator, state and initializer are left alone.
    ~PerformTableDef() override;

    // 1 when the column was added as given, 0 after a reported error (also when the
    // "nullString()" replacement was added in its place). Null texts count as empty.
    int addColumn(const char* columnName, const char* sourcePackage, const char* sourceExpression,
                  int keyFlag, int sqlFlag, int tsFlag, int idFlag, int dbKeyFlag, int uniqueFlag,
                  PerformColumnHeading* heading, int attributeFlag = 0);

    // Columns in the order added (i unchecked, below columnCount()).
    int columnCount() const { return static_cast<int>(_columns.size()); }
    int keyColumnCount() const { return static_cast<int>(_keyColumns.size()); }
    PerformColumnDef* column(int i) const;
    RWEString columnName(int i) const;
    RWEString columnHeading(int i, int line) const;
    int isPrimaryKey(int i) const;

    // Non-zero once buildTable made a table handle.
    int isValid() const { return _tableHandle != nullptr; }
    // The built table's handle, owned here: copy it to keep the table.
    PerformTableHandle* tableHandle() const { return _tableHandle.get(); }
    virtual int rejectedRowCount() const { return _rejectedRowCount; }
    int quietNullKeys() const { return _quietNullKeys; }
    void quietNullKeys(int quiet) { _quietNullKeys = quiet; }
    Build build() const { return _build; }
    LogUser& logUser() const { return _logUser; }

    // Every attribute value of the object (null as empty) joined by tabs, as a note.
    void spew(Filterable* object);

    // Makes a new table (replacing the handle) and collates every package the
    // placeholders use, in order of first use; always 1. The argument is not used.
    int buildTable(NameValueManager* arguments);
    // Appends the collections the placeholders use, each once, in order of first use.
    void collectPackageSet(RWOrdered& packages) const;
    // Collates the objects of one package into the table.
    virtual void collateTable(FilterableCollection* package);
    // The row of the object's key, made and added when new; null without a valid key.
    virtual PerformTableRow* getRow(Filterable* object, int reportDuplicates, CvExpState* state);
    // Appends one new RWCollectableString per key column (the caller owns them); 1 when
    // they form a valid key.
    int fetchKeyFields(RWOrdered& keys, Filterable* object, CvExpState* state);

    // Whether a plain reference to attribute `index` of a package's objects reads that
    // object's own value and nothing shared with other objects.
    using OwnAttribute = std::function<bool(const FilterableCollection* package, int index)>;
    // The loader's build: lets the collation of a package of at least `least` objects work
    // out the key and value texts on `threads` worker threads when every placeholder of the
    // package is a literal, an operator, a cast or an own attribute. The rows are still
    // found, made, filled and checked on the calling thread in the objects' order, so the
    // table and the messages are those of one thread. 1 thread (the default) collates as
    // before.
    void collateOnThreads(int threads, OwnAttribute ownAttribute, int least = 4096);

    // Compiles every braced expression of `text` against the package into `list` (the
    // caller owns them) and answers the text with "{}" in their places; a failing one
    // leaves "{badExpression}", unbalanced braces turn the rest into "{badExpression}".
    RWEString determineExpressionList(RWOrdered& list, const RWEString& text,
                                      FilterableCollection* package);

  protected:
    PerformRowValidator* rowValidator() const { return _rowValidator; }
    // One more row refused by the validator (counted by the current build only).
    void countRejectedRow() {
        if (_build == CurrentBuild) ++_rejectedRowCount;
    }
    // Appends the key texts of the object, one per key column (fetchKeyFields without a
    // string object per key); 1 when they form a key.
    int evaluateKeys(std::vector<RWEString>& keys, Filterable* object, CvExpState* state);

  private:
    // One object of the package into its row, on the calling thread.
    void collateObject(FilterableCollection* package, Filterable& object);
    // Asks the validator about a filled row; a refused one is removed and destroyed.
    void validateRow(PerformTableRow* row, Filterable& object);
    // The object's evaluated key texts into their row (made and added when new).
    PerformTableRow* rowForKeys(const std::vector<RWEString>& texts, int reportDuplicates);
    // Reports key i of `object` in the state its evaluation left it; 0 when it is no key.
    enum KeyState : char { KeyGood, KeySpace, KeyMissing };
    static KeyState keyState(int evaluated, const RWEString& key);
    int reportKey(size_t i, KeyState state, Filterable* object);
    // Whether the package may be collated on threads now.
    bool threadable(FilterableCollection* package) const;
    void collateThreaded(FilterableCollection* package);

    PerformColumnDef* addColumnCVE(const char* columnName, FilterableCollection* package,
                                   const char* text, int keyFlag, int tsFlag, int idFlag,
                                   int dbKeyFlag, int uniqueFlag, PerformColumnHeading* heading);
    PerformColumnDef* addColumnSQL(const char* columnName, FilterableCollection* package,
                                   const char* text, int keyFlag, int tsFlag, int idFlag,
                                   int dbKeyFlag, int uniqueFlag, PerformColumnHeading* heading);
    void error(const RWEString& text);
    void note(const RWEString& text);
    bool tracing() const;

    std::vector<std::unique_ptr<PerformColumnDef>> _columns;
    std::vector<PerformColumnDef*> _keyColumns;  // members of _columns
    std::unique_ptr<PerformPackageSource> _ownSource;
    PerformPackageSource& _packages;
    std::unique_ptr<PerformTableHandle> _tableHandle;
    LogUser& _logUser;
    PerformRowValidator* _rowValidator;
    CvExpState* _expState;
    CvExpStateInitializer* _stateInitializer;
    int _quietNullKeys;
    int _rejectedRowCount = 0;
    Build _build;
    RWEString _value;  // collation's evaluation text, reused from object to object
    int _threads = 1;
    int _leastForThreads = 0;
    OwnAttribute _ownAttribute;
};
