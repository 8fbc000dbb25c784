// qsx's main with a scripted study definition registered under every category: each task's
// row of the test table qsx_probe_script says what its run returns, its duration, retrieve
// delay and start message, which operation raises (run, stop or retrieve), how long run
// waits (milliseconds; the file QSX_PROBE_RELEASE names ends the wait early) and what
// isStopCommand answers. A task without a row starts and ends at once. With QSX_PROBE_CHILD
// set, each run starts a shell that writes to the inherited standard output the
// descriptors beyond 0-2 that it would inherit.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/qsxdef.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/qsxtask.h"

namespace {

class ScriptedDef : public BaseQSXDef, public XMLResponseTarget {
  public:
    using BaseQSXDef::BaseQSXDef;

    int configure(XMLQueryInterface* query, int taskId, LogUser&) override {
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.addSql(RWEString("select run_result, duration, retrieve_delay, start_message, raise_in, "
                                 "run_wait_ms, is_stop_command from qsx_probe_script where task_id = ") +
                           RWEString(std::to_string(taskId)),
                       RWEString());
        const std::unique_ptr<CvXMLElement> answer(query->executeQuery(request));
        XMLResponse response(this);
        response.parse(CvXMLio::writeToString(answer.get()), FlatXMLResponse::START);
        return 1;
    }
    void addObject(const RWEString&, const RWEString&, CvTokenizer& row) override {
        _runResult = rwLeadingInt(row.next().data());
        _duration = rwLeadingInt(row.next().data());
        _retrieveDelay = rwLeadingInt(row.next().data());
        _message = row.next();
        _raiseIn = row.next();
        _runWait = rwLeadingInt(row.next().data());
        _stopCommand = rwLeadingInt(row.next().data());
    }
    int run(QSXTask* task, QSXProcessor* proc) override {
        task->startProcessClock();
        if (_raiseIn == "run") throw CvException(("scripted run failure of " + Id()).data());
        if (_runWait > 0) {
            proc->sendStatus(task->taskId(), 1002, "Scripted run waiting");
            const char* release = std::getenv("QSX_PROBE_RELEASE");
            for (int waited = 0; waited < _runWait; waited += 100) {
                struct stat st {};
                if (release && ::stat(release, &st) == 0) break;
                if (proc->waitOrTerminate(100)) return 0;
            }
        }
        if (std::getenv("QSX_PROBE_CHILD")) {
            std::string open;
            for (int fd = 3; fd < 1024; ++fd) {
                const int flags = ::fcntl(fd, F_GETFD);
                if (flags >= 0 && !(flags & FD_CLOEXEC)) open.append(" ").append(std::to_string(fd));
            }
            std::string command = "echo 'Child of task ";
            command.append(Id().data()).append(": inherited descriptors:");
            command.append(open.empty() ? std::string(" none") : open).append("'");
            (void)!std::system(command.c_str());
        }
        startMessage(_message);
        return _runResult;
    }
    int stop(QSXTask*, QSXProcessor*) override {
        if (_raiseIn == "stop") throw CvException(("scripted stop failure of " + Id()).data());
        return 1;
    }
    int retrieve(QSXTask*, QSXProcessor*) override {
        if (_raiseIn == "retrieve") throw CvException(("scripted retrieve failure of " + Id()).data());
        return 1;
    }
    int isStopCommand(QSXProcessor&) override { return _stopCommand; }
    RWEString type() const override { return "probe"; }

  private:
    int _runResult = 0;
    RWEString _message;
    RWEString _raiseIn;
    int _runWait = 0;
    int _stopCommand = 0;
};

}  // namespace

int main(int argc, char** argv) {
    for (const char* category : QSXTask::kCategories)
        QSXTask::registerQSXDef(category, [](const RWEString& id, LogUser& log) { return new ScriptedDef(id, log); });
    qsxMain(argc, argv);
}
