// The report engine's user-defined reports: the fields' attributes and entities, one "UDR"
// table per leaf cluster, the collated rows written to the spool file with the control
// information, and the substitutions of the report file name.
#include <memory>
#include <vector>

#include "dictmodel/clusters.h"
#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "formula/expression.h"
#include "kitext/exception.h"
#include "kitext/fieldwriter.h"
#include "kitext/stringcollection.h"
#include "perftable/tabledef.h"
#include "reportcore/reportengine.h"
#include "reportgen/reportspoolfile.h"
#include "reportcore/resultcluster.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"
#include "reportsupport/reportfilesubstitutions.h"
#include "sysutil/args.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace {

// The most rows the cluster tree collates into one report.
constexpr int maxUDRRows = 60000;

// Sets the engine's current entity context for one step and puts the previous one back.
class CurrentContext {
  public:
    CurrentContext(PREntityContext*& slot, PREntityContext* context) : _slot(slot), _previous(slot) { _slot = context; }
    ~CurrentContext() { _slot = _previous; }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

  private:
    PREntityContext*& _slot;
    PREntityContext* _previous;
};

// A value that goes into a file name: no folder separator, no leading dot.
RWEString fileNamePart(const RWEString& value) {
    std::string text(value.data(), value.length());
    for (char& c : text)
        if (c == '/') c = '_';
    const size_t first = text.find_first_not_of('.');
    return RWEString(first == std::string::npos ? "" : text.c_str() + first);
}

}  // namespace

void ReportEngine::addFieldsForUDR() {
    ReportDef& def = definition("addFieldsForUDR");
    // The clusters of a user-defined report carry result tables.
    if (!_entityClusterFactory) _entityClusterFactory = std::make_unique<ResultClusterFactory>(*_logUser);
    for (int i = 0; i < def.entries(); ++i) {
        ReportFieldDef& field = *def.fieldDef(i);
        PREntityContext* context = entityContext(field.entityId());
        if (!context)
            throw CvException("Could not resolve entity context for Field " + field.name() +
                              " : EntityId=" + field.entityId() + " Expr=" + field.expression());
        _logUser->log(("UDR FIELD := " + context->entity()->name() + "::" + field.expression() + "\n").data(), 2);
        std::unique_ptr<CvExpression> e(compile(field.expression(), context));
        {
            CurrentContext current(_entityContext, context);
            addExpressionAttributes(*e);
        }
        _entityClusterFactory->addEntity(context);
    }
}

int ReportEngine::buildTablesForUDR() {
    CvTraceStatic::output("ReportEngine::buildTablesForUDR", "", _logUser->errorStream());
    if (!_entityClusterFactory) throw CvException("ReportEngine::buildTablesForUDR(): no entity clusters");
    if (!_entityClusterFactory->topCluster()) _entityClusterFactory->createClusters();
    ReportDef& def = definition("buildTablesForUDR");
    RWOrdered leaves;
    _entityClusterFactory->fetchLeafClusters(leaves);
    std::vector<const ReportFieldDef*> placed;
    auto isPlaced = [&placed](const ReportFieldDef* f) {
        for (const ReportFieldDef* p : placed)
            if (p == f) return true;
        return false;
    };
    int result = 1;
    for (size_t c = 0; c < leaves.entries(); ++c) {
        auto* cluster = dynamic_cast<ResultCluster*>(static_cast<PREntityCluster*>(leaves(c)));
        if (!cluster)
            throw CvException("ReportEngine::buildTablesForUDR(): the cluster tree holds no result clusters");
        if (!cluster->isLeaf()) continue;
        PREntityContext* root = cluster->root();
        PerformTableDef table("UDR", tsGateway(), *_logUser, cluster->performRowValidator(), nullptr, nullptr);
        table.addColumn("Id", cluster->name().data(), "Id", 1, 0, 0, 1, 0, 0, nullptr, 0);
        for (int i = 0; i < def.entries(); ++i) {
            ReportFieldDef* field = def.fieldDef(i);
            PREntityContext* context = entityContext(field->entityId());
            _logUser->log(("UDR := " + (context ? context->name(0) : RWEString()) + "::" + field->expression() + "\n").data(),
                          2);
            if (!context || isPlaced(field)) continue;
            if (context == root) {
                table.addColumn(field->id().data(), context->entity()->name().data(), field->expression().data(), 0, 0,
                                0, 0, 0, 0, field, 0);
            } else if (root->isAncestor(context)) {
                RWEString expression;
                {
                    CurrentContext current(_entityContext, root);
                    expression = fieldExpression(*field, 2, 1);
                }
                _logUser->log(("UDR EXPRESSION := " + expression + "\n").data(), 2);
                table.addColumn(field->id().data(), cluster->name().data(), expression.data(), 0, 0, 0, 0, 0, 0, field,
                                0);
            } else {
                continue;
            }
            cluster->noteFieldDef(*field);
            placed.push_back(field);
        }
        try {
            table.buildTable(this);
        } catch (const CvException& e) {
            _logUser->log(("ReportEngine::buildTablesForUDR(): " + cluster->name() + ": " + e.asString() + "\n").data(),
                          1);
        }
        if (table.isValid())
            cluster->setHandle(*table.tableHandle());
        else
            result = 0;
    }
    return result;
}

int ReportEngine::writeUDRReport(RWEString spoolPath) {
    ReportDef& def = definition("writeUDRReport");
    ReportSpoolFile out(spoolPath, ReportSpoolFile::Truncate);
    if (!out.isOpen()) throw CvException("Failed to open UDR report output spool file: " + spoolPath);
    PREntityCluster* top = _entityClusterFactory ? _entityClusterFactory->topCluster() : nullptr;
    if (!top) throw CvException("ReportEngine::writeUDRReport(): no entity clusters");
    int count = 0;
    top->collateResults(_entityManager.get(), count, maxUDRRows);
    FieldWriter writer;
    for (int i = 0; i < def.entries(); ++i) {
        const ReportFieldDef& field = *def.fieldDef(i);
        int index = 0;
        if (!top->indexForField(index, field.id()))
            throw CvException("Error. Unable to determine index for field: " + field.id() + "/" + field.name());
        writer.addFieldIndex(index);
    }
    RWEStringCollection headings;
    headings.split(top->header(), RWEStringCollection::stripTrailing, '\t');
    writer.write(out, headings);
    out << '\n';
    top->write(out, writer);
    writeUDRControlInfo(out);
    if (!out.close()) throw CvException("Failed to write UDR report output spool file: " + spoolPath);
    return 1;
}

void ReportEngine::writeUDRControlInfo(std::ostream& out) {
    ReportDef& def = definition("writeUDRControlInfo");
    out << '\n' << '\n';
    AttributeTable table;
    table.addNamedArg("rptname", def.reportName());
    table.addNamedArg("usrMacro", def.userDefinedMacro());
    table.addNamedArg("toScreen", def.toDisplay());
    table.addNamedArg("toPrint", def.toPrinter());
    table.addNamedArg("toFile", def.toFile());
    table.addNamedArg("sDirName", def.directory());
    table.addNamedArg("sFileName", def.reportFile());
    table.addNamedArg("iFileFormat", def.fileFormat());
    table.addNamedArg("reqdate", RWEString(def.jobTime().asString("%Y-%m-%d %H:%M:%S")));
    table.addNamedArg("RawSortInfo", def.rawSortInfo());
    table.addNamedArg("HideFields", def.hideFields());
    out << "_VELL_CONTROL_INFORMATION_" << '\n';
    table.output(out);
    out << "_VELL_CONTROL_INFORMATION_" << '\n';
}

void ReportEngine::reportFileSubstitutions() {
    ReportDef& def = definition("reportFileSubstitutions");
    const ReportFileSubstitutions substitutions(fileNamePart(def.Id()), fileNamePart(def.scheduleUser()), def.jobTime());
    def.setReportFile(substitutions.filename(def.reportFile()));
}
