#include "perftable/tabledef.h"

#include "formula/expression.h"
#include "formula/filterable.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kit/collections.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "sysutil/loguser.h"
#include "tabletrace.h"
#include "tracelog/trace.h"

namespace {

const char* const kNullColumn = "nullString()";
const char* const kBadExpression = "badExpression";

// "<package, expression>" as the column messages quote them.
RWEString quoted(const char* package, const char* expression) {
    RWEString text("<");
    text += package;
    text += ", ";
    text += expression;
    text += ">";
    return text;
}

// A compiled expression, or null after reporting nothing: the caller reports.
bool compiled(const CvExpression& expression) {
    return expression.isValid() && expression.root() != nullptr;
}

}  // namespace

PerformPackageSource::~PerformPackageSource() = default;

FilterableCollection* CvGatewayPackageSource::findPackage(const RWEString& name) {
    return _gateway ? _gateway->findPackage(name) : nullptr;
}

int CvGatewayPackageSource::hasAttribute(FilterableCollection* package, const RWEString& name) {
    auto* p = dynamic_cast<CvPackage*>(package);
    if (p) return p->column(name) != nullptr ? 1 : 0;
    return package && package->attrExists(name.data()) ? 1 : 0;
}

PerformRowValidator::~PerformRowValidator() = default;

PerformTableDef::PerformTableDef(RWEString name, CvGateway* gateway, LogUser& logUser,
                                 PerformRowValidator* rowValidator, CvExpState* expState,
                                 CvExpStateInitializer* stateInitializer)
    : RWCollectableString(name),
      _ownSource(std::make_unique<CvGatewayPackageSource>(gateway)),
      _packages(*_ownSource),
      _logUser(logUser),
      _rowValidator(rowValidator),
      _expState(expState),
      _stateInitializer(stateInitializer),
      _quietNullKeys(0),
      _build(CurrentBuild) {}

PerformTableDef::PerformTableDef(RWEString name, CvGateway* gateway, LogUser& logUser,
                                 int quietNullKeys)
    : PerformTableDef(name, gateway, logUser, nullptr, nullptr, nullptr) {
    _quietNullKeys = quietNullKeys;
}

PerformTableDef::PerformTableDef(RWEString name, PerformPackageSource& packages,
                                 LogUser& logUser, Build build, PerformRowValidator* rowValidator,
                                 CvExpState* expState, CvExpStateInitializer* stateInitializer,
                                 int quietNullKeys)
    : RWCollectableString(name),
      _packages(packages),
      _logUser(logUser),
      _rowValidator(rowValidator),
      _expState(build == LoaderBuild ? nullptr : expState),
      _stateInitializer(stateInitializer),
      _quietNullKeys(quietNullKeys),
      _build(build) {}

PerformTableDef::~PerformTableDef() {
    _keyColumns.clear();
    _columns.clear();
}

void PerformTableDef::error(const RWEString& text) {
    _logUser.logError(text.data(), nullptr);
}

void PerformTableDef::note(const RWEString& text) {
    _logUser.log(text.data(), 2);
}

bool PerformTableDef::tracing() const {
    return _build == CurrentBuild && perftable::traceLevel() != 0;
}

PerformColumnDef* PerformTableDef::column(int i) const {
    return _columns[static_cast<size_t>(i)].get();
}

RWEString PerformTableDef::columnName(int i) const {
    return column(i)->name();
}

RWEString PerformTableDef::columnHeading(int i, int line) const {
    return column(i)->columnHeading(line);
}

int PerformTableDef::isPrimaryKey(int i) const {
    return column(i)->keyFlag();
}

int PerformTableDef::addColumn(const char* columnName, const char* sourcePackage,
                               const char* sourceExpression, int keyFlag, int sqlFlag, int tsFlag,
                               int idFlag, int dbKeyFlag, int uniqueFlag,
                               PerformColumnHeading* heading, int attributeFlag) {
    if (!columnName) columnName = "";
    if (!sourcePackage) sourcePackage = "";
    if (!sourceExpression) sourceExpression = "";

    FilterableCollection* package = _packages.findPackage(sourcePackage);
    if (!package) {
        error("IPN: Error! Invalid package name for expression: " +
              quoted(sourcePackage, sourceExpression) + ".\n");
        return 0;
    }
    const RWCString name(columnName);
    for (const auto& c : _columns) {
        if (static_cast<const RWCString&>(*c) != name) continue;
        error((_build == LoaderBuild ? "DCN: Error - duplicate columnName "
                                     : "DCN: Error! Duplicate columnName ") +
              name + " for " + quoted(sourcePackage, sourceExpression) + ".\n");
        return 0;
    }

    std::unique_ptr<PerformColumnDef> def;
    if (sqlFlag) {
        def.reset(addColumnSQL(columnName, package, sourceExpression, keyFlag, tsFlag, idFlag,
                               dbKeyFlag, uniqueFlag, heading));
    } else {
        if (attributeFlag && _build == CurrentBuild &&
            !_packages.hasAttribute(package, sourceExpression)) {
            error("IPN: Error! Column not in package: " + quoted(sourcePackage, sourceExpression) +
                  ".\n");
            return 0;
        }
        def.reset(addColumnCVE(columnName, package, sourceExpression, keyFlag, tsFlag, idFlag,
                               dbKeyFlag, uniqueFlag, heading));
    }

    int result = 1;
    if (!def) {
        if (_build == LoaderBuild) return 0;
        error("ICE: Error! Invalid column expression : " +
              quoted(sourcePackage, sourceExpression) + ". (replaced with \"" + kNullColumn +
              "\")\n");
        result = 0;
        def.reset(addColumnCVE(columnName, package, kNullColumn, keyFlag, tsFlag, idFlag,
                               dbKeyFlag, uniqueFlag, heading));
        if (!def) return 0;
    }
    PerformColumnDef* added = def.get();
    _columns.push_back(std::move(def));
    if (!sqlFlag && (keyFlag || dbKeyFlag || uniqueFlag)) _keyColumns.push_back(added);
    return result;
}

PerformColumnDef* PerformTableDef::addColumnCVE(const char* columnName,
                                                FilterableCollection* package, const char* text,
                                                int keyFlag, int tsFlag, int idFlag, int dbKeyFlag,
                                                int uniqueFlag, PerformColumnHeading* heading) {
    if (tracing())
        CvTraceStatic::output("PerformTableDef::addColumnCVE()", text, _logUser.errorStream());
    auto expression = std::make_unique<CvExpression>(text, nullptr, package);
    if (!compiled(*expression)) {
        if (_build == LoaderBuild)
            error("CVE: " + expression->errorString() + ".\n");
        else
            error(RWEString("CVE: EXPR:='") + text + "'\nCVE: ERROR='" +
                  expression->errorString() + "\n");
        return nullptr;
    }
    if (_expState) expression->initialiseRun(_expState);
    auto def = std::make_unique<PerformColumnDef>(columnName, keyFlag, tsFlag, idFlag, dbKeyFlag,
                                                  uniqueFlag, "", expression->returnType(),
                                                  heading);
    def->addPlaceholder(expression.release());
    return def.release();
}

PerformColumnDef* PerformTableDef::addColumnSQL(const char* columnName,
                                                FilterableCollection* package, const char* text,
                                                int keyFlag, int tsFlag, int idFlag, int dbKeyFlag,
                                                int uniqueFlag, PerformColumnHeading* heading) {
    if (tracing())
        CvTraceStatic::output("PerformTableDef::addColumnSQL()", text, _logUser.errorStream());
    RWOrdered list;
    // The list owns the expressions until the column takes them over.
    struct Owner {
        RWOrdered& list;
        ~Owner() { list.clearAndDestroy(); }
    } owner{list};
    const RWEString sql = determineExpressionList(list, text, package);
    if (sql.contains(kBadExpression)) return nullptr;
    auto def = std::make_unique<PerformColumnDef>(columnName, keyFlag, tsFlag, idFlag, dbKeyFlag,
                                                  uniqueFlag, sql.data(), STRING, heading);
    while (list.entries() > 0)
        def->addPlaceholder(static_cast<CvExpression*>(list.removeFirst()));
    return def.release();
}

RWEString PerformTableDef::determineExpressionList(RWOrdered& list, const RWEString& text,
                                                   FilterableCollection* package) {
    RWEString out(text);
    size_t from = 0;
    while (from < out.length()) {
        const size_t open = out.first('{', from);
        if (open == RW_NPOS || open + 1 == out.length()) break;
        int depth = 1;
        bool quoted = false;
        size_t close = open + 1;
        for (; close < out.length(); ++close) {
            const char c = out(close);
            if (quoted) {
                quoted = c != '"';
            } else if (c == '"') {
                quoted = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                break;
            }
        }
        if (depth > 0) {
            note("UBE: Unbalanced braces in expression: " + out +
                 (_build == LoaderBuild ? ".\n" : "\n"));
            out.replace(open, out.length() - open, "{badExpression}");
            break;
        }
        const size_t length = close - open - 1;
        auto expression = std::make_unique<CvExpression>(
            RWEString(out.data() + open + 1, length).data(), nullptr, package);
        if (compiled(*expression)) {
            list.insert(expression.release());
            out.remove(open + 1, length);
            from = open + 2;
        } else {
            error("CVE: " + expression->errorString() + ".\n");
            out.replace(open + 1, length, kBadExpression);
            from = open + 2 + std::char_traits<char>::length(kBadExpression);
        }
    }
    return out;
}

void PerformTableDef::spew(Filterable* object) {
    RWEString line;
    RWEString value;
    const int n = object->nAttributes();
    for (int i = 0; i < n; ++i) {
        if (i > 0) line += "\t";
        const CvValue v = object->attrGet(i);
        if (v.body() && !v.body()->isNull()) {
            v.body()->valueAsString(value);
            line += value;
        }
    }
    line += "\n";
    note(line);
}
