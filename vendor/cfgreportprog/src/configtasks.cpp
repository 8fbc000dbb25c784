// The task's report configurations: one OSQL query bound to the task id, one record per
// "Table1" row of the reply.
#include <iostream>
#include <string>

#include "cfgauditbase/harnexreportinfo.h"
#include "cfgreportprog/configenv.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/timeval.h"

RWEString HarnexConfigEnv::taskConfigQuery() { return HarnexReportInfo::sqlConfigQuery(); }

int HarnexConfigEnv::processTaskConfigQuery() {
    Stopwatch watch(1);
    const RWEString sql = taskConfigQuery();
    if (cvDevelopmentSet()) std::cout << "Configuration XML Query := " << sql << std::endl;
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startOSQL(sql, CvXMLQuery::_EMPTY);
    query.addBindVariable(CvXMLQuery::_INT, RWEString(std::to_string(_taskId)), CvXMLQuery::_EMPTY);
    query.endNode();
    if (!_queryInterface) throw CvException((preamble() + "Task configuration query failed: no query connection").data());
    SmartPtr<CvXMLElement> reply(_queryInterface->executeQuery(query));
    int result = 0;
    if (reply.get()) {
        if (reply->getNodeName() == "Error")
            throw CvException((preamble() + "Task configuration query failed: " + reply->getAttribute("Message")).data());
        result = configureTasks(reply.get());
    }
    if (timeTrace()) std::cout << "TIME_TRACE: Configured Tasks in " << watch.minutesAndSeconds() << std::endl;
    return result;
}

int HarnexConfigEnv::configureTasks(CvXMLElement* reply) {
    if (!reply) return 1;
    if (cvDevelopmentSet()) std::cout << CvXMLio::writeToString(reply) << std::endl;
    const RWOrdered rows = reply->getNamedElements("DATASET.DATA.OBJECT");
    for (size_t i = 0; i < rows.entries(); ++i) {
        const auto* row = static_cast<const CvXMLElement*>(rows.at(i));
        if (cvDevelopmentSet() && row->getCharacterData())
            std::cout << "ConfigReportDef := " << row->getCharacterDataString() << std::endl;
        if (row->getAttribute("Class") != "Table1") continue;
        std::cout << "Configuring report info." << std::endl;
        auto info = std::make_unique<HarnexReportInfo>(row);
        if (!info->isValid())
            throw CvException((RWEString("Invalid report configuration came from database. ") +
                               "Check table RG_TaskList id = " + RWEString(std::to_string(_taskId)) +
                               " for problems.")
                                  .data());
        _reportTasks.push_back(std::move(info));
    }
    return 1;
}
