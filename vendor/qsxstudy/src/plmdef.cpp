#include "qsxstudy/plmdef.h"

#include <cstdlib>
#include <iostream>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/tokenizer.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/plmmode.h"
#include "qsxstudy/plmmodes.h"
#include "qsxstudy/qsxlogstudy.h"

namespace {

int number(const RWEString& text) {
    return rwLeadingInt(text.data());
}

RWEString decimal(int n) {
    return RWEString(n, RWEString::formatInt);
}

RWEString messageOf(const CvException& e) {
    const char* why = e.why();
    return why ? RWEString(why) : RWEString();
}

}  // namespace

PLMDef::PLMDef(const RWEString& id, LogUser& log) : BaseQSXDef(id, log) {}

PLMDef::~PLMDef() {
    _modes.clearAndDestroy();
}

int PLMDef::configure(XMLQueryInterface* query, int taskId, LogUser&) {
    PLMDefReader(query, taskId).read(*this);
    studyFileSubstitutions();
    return 0;
}

void PLMDef::configureInstances(QSXProcessor* processor) {
    configureECPs(processor);
    configureCells(processor);
}

void PLMDef::addObject(const RWEString&, const RWEString&, CvTokenizer& values) {
    const RWEString& kind = expected();
    if (kind == "PLMDef")
        addPLMDef(values);
    else if (kind == "Modes")
        addPLMMode(values);
    else if (kind == "Channels")
        addChannel(values);
}

void PLMDef::addPLMDef(CvTokenizer& values) {
    values.next();  // the task id came with the constructor
    _jobId = values.next();
    _name = values.next();
    _scenarioId = values.next();
    _dataFile = values.next();
    _duration = number(values.next());
    _createFilesFlag = number(values.next());
    _tag = values.next();
    _studyPath = values.next();
    _retrieveDelay = number(values.next());
}

void PLMDef::addPLMMode(CvTokenizer& values) {
    QSXLogStudy writer;
    const PLMMode row(values);
    const int n = row.mode();
    PLMMode* mode = nullptr;
    RWEString text;
    if (n == 1) {
        mode = new PLMMode1(const_cast<PLMMode&>(row), this);
        text = "PLM Mode 1 was loaded. \n";
    } else if (n == 2 || n == 5 || n == 3 || n == 4 || n == 6 || (n >= 7 && n <= 15)) {
        PLMMode& r = const_cast<PLMMode&>(row);
        if (n == 2 || n == 5)
            mode = new PLMMode2(r, this);
        else if (n == 3)
            mode = new PLMMode3(r, this);
        else if (n == 4)
            mode = new PLMMode4(r, this);
        else if (n == 6)
            mode = new PLMMode6(r, this);
        else
            mode = new PLMMode7(r, this);
        text = "PLM Mode " + decimal(n) + " was loaded. \n";
    } else {
        text = "PLM mode " + decimal(n) + " not yet implemented.\n";
    }
    writer.writeLog(logUser(), text);
    if (mode) _modes.append(mode);
}

void PLMDef::addChannel(CvTokenizer& values) {
    const int mode = number(values.next());
    const int channel = number(values.next());
    if (PLMMode* m = plmMode(mode)) m->addChannel(new RWCollectableInt(channel));
}

PLMMode* PLMDef::plmMode(int mode) const {
    const RWCollectableInt probe(mode);
    return static_cast<PLMMode*>(_modes.find(&probe));
}

int PLMDef::checkTechType(XMLQueryInterface* query, const RWEString& cellInstanceId) {
    QSXLogStudy writer;
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startProcedure("harnex_generic.CCarr_Tech");
    // The argument carries its value: an argument without one would call the function
    // with nothing to test.
    request.addProcedureArg("INT", cellInstanceId, "cellInstanceId", true);
    request.endNode();
    try {
        if (!query) throw CvException("No database connection to ask.");
        SmartPtr<CvXMLElement> answer(query->executeQuery(request));
        if (!answer.get()) throw CvException("No response from the database.");
        if (answer->getNodeName() == "ERROR") {
            const RWEString text =
                "Failed executing XML/SQL query: " + answer->getAttribute("Message");
            writer.writeLog(logUser(), text + "\n");
            throw CvException(text);
        }
        int result = 0;
        const RWOrdered args = answer->getNamedElements("DATASET.ARG");
        for (size_t i = 0; i < args.entries(); ++i) {
            const auto* arg = static_cast<const CvXMLElement*>(args.at(i));
            if (arg->getAttribute("Name") != "ReturnValue") continue;
            const RWEString value = arg->getAttribute("Value");
            result = number(value);
            writer.writeLog(logUser(), "Tech type check ReturnValue = " + value + "\n");
        }
        return result;
    } catch (CvException& e) {
        const RWEString text =
            "Failed calling stored function harnex_generic.CCarr_Tech " + messageOf(e);
        e.context(text);
        writer.writeLog(logUser(), text + "\n");
        throw;
    }
}

PLMDefReader::PLMDefReader(XMLQueryInterface* queryInterface, int qsxId)
    : _queryInterface(queryInterface), _qsxId(qsxId) {}

PLMDefReader::~PLMDefReader() = default;

RWEString PLMDefReader::plmDefSQL() const {
    return "select /*+ ORDERED */ active_task.task_id,active_task.job_id,qsx_tasklist.studyname,"
           "qsx_tasklist.scenarioid,qsx_plmstudy.dataFile,qsx_tasklist.duration,"
           "decode(qsx_tasklist.createfiles, 'Y', 1, 0),qsx_plmstudy.tag, qsx_plmstudy.path, "
           "qsx_tasklist.retrieve_delay from active_task, qsx_study, qsx_plmstudy, qsx_tasklist "
           "where "
           "active_task.SCHED_TASK_FK = qsx_study.id AND qsx_study.id = qsx_plmstudy.id AND "
           "Active_Task.Task_Id = qsx_tasklist.Id AND Active_Task.Task_Id = " +
           decimal(_qsxId);
}

RWEString PLMDefReader::modeSQL() const {
    return "select /*+ ORDERED */ m.plmmode, m.carrier, m.serviceoption, m.generationtype, "
           "m.selectionmethod, m.ampsdistribution, m.tdmadistribution, m.totaldistribution, "
           "m.distributionmethod, m.sortby, m.selectfromlist, m.rangefrom, m.rangeto, "
           "decode(m.excludeace, 'Y', 1, 0) from qsx_plmmode m, Active_Task where "
           "active_task.SCHED_TASK_FK = m.id AND Active_Task.Task_Id = " +
           decimal(_qsxId);
}

RWEString PLMDefReader::channelSQL() const {
    return "select /*+ ORDERED */ c.plmmode, c.channel from qsx_plmchannellist c, Active_Task "
           "where "
           "active_task.SCHED_TASK_FK = c.id AND Active_Task.Task_Id = " +
           decimal(_qsxId);
}

void PLMDefReader::read(PLMDef& definition) {
    const bool longLogs = std::getenv("CV_LONG_LOGS") != nullptr;
    XMLResponse response(&definition);
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    const RWEString kinds[3] = {"PLMDef", "Modes", "Channels"};
    const RWEString statements[3] = {plmDefSQL(), modeSQL(), channelSQL()};
    RWEString last;
    try {
        for (int i = 0; i < 3; ++i) {
            definition.expect(kinds[i]);
            request.addSql(statements[i], RWEString());
            if (!_queryInterface) throw CvException("No database connection to ask.");
            SmartPtr<CvXMLElement> answer(_queryInterface->executeQuery(request));
            if (!answer.get()) throw CvException("No response from the database.");
            last = CvXMLio::writeToString(answer.get());
            if (longLogs) std::cout << last.data() << "\n" << std::flush;
            if (answer->getNodeName() == "ERROR")
                throw CvException("Failed executing XML/SQL query: " +
                                  answer->getAttribute("Message"));
            response.parse(last, FlatXMLResponse::START);
            if (i < 2) request.reset();
        }
    } catch (CvException& e) {
        e.context("processing: \"" + last + "\"");
        throw;
    }
}
