#include "taskprograms/taskprogramenv.h"

#include <cstdlib>
#include <iostream>

#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/getdate.h"
#include "sockipc/dispatcher.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"
#include "sysutil/version.h"

TaskProgramEnv::TaskProgramEnv(Selector* selector) : TaskEnv(selector), _dsTimeout(0) {}

TaskProgramEnv::~TaskProgramEnv() = default;

void TaskProgramEnv::registerWithProcessManager(const char* program, const RWEString& activity) {
    _pmRegistration.connect(program, activity);
}

void TaskProgramEnv::setActivity(const RWEString& activity) {
    _pmRegistration.setActivity(activity);
}

void TaskProgramEnv::talkerMessage(RWEString, TalkerStream*) {}

int TaskProgramEnv::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    if (name == "-jobId") {
        _jobId = std::atoi(arg.value().data());
        return 1;
    }
    if (name == "-scheduleId") {
        _scheduleId = std::atoi(arg.value().data());
        return 1;
    }
    if (name == "-cvpm") {
        _pmRegistration.setAddress(arg.value());
        return 1;
    }
    return TaskEnv::parseArg(arg);
}

int TaskProgramEnv::processTaskConfigQuery(const CvXMLElement* answer) {
    if (!answer) return 0;
    if (answer->getNodeName() == "ERROR") {
        logError((preamble() + "Task configuration query failed: " + answer->getAttribute("Message") + "\n")
                     .data(),
                 nullptr);
        return 0;
    }
    return configureTasks(*answer);
}

std::vector<RWEString> TaskProgramEnv::table1Rows(const CvXMLElement& answer) {
    std::vector<RWEString> rows;
    RWOrdered objects = answer.getNamedElements("DATASET.DATA.OBJECT");
    for (size_t i = 0; i < objects.entries(); ++i) {
        const auto* row = static_cast<const CvXMLElement*>(objects.at(i));
        if (row->getAttribute("Class") != "Table1" || !row->getCharacterData()) continue;
        rows.push_back(row->getCharacterDataString());
    }
    return rows;
}

int TaskProgramEnv::formFxService() {
    const char* server = std::getenv("CV_SERVER");
    const char* port = std::getenv("FX_DS_PORT");
    if (!server || !port) return 0;
    _fxService = RWEString(port) + "@" + server;
    return 1;
}

int taskProgramMain(const char* program, int argc, char** argv,
                    const std::function<std::unique_ptr<TaskProgramEnv>(Selector*)>& make) {
    RWEZone zone;
    std::cout << versionString(program, "%Y/%m/%d %H:%M:%S").data() << "\n" << std::flush;
    Args args(argc, argv);
    Selector selector;
    std::unique_ptr<TaskProgramEnv> env = make(&selector);
    setConfigErrorLogUser(env.get());
    const int started = env->startup(args);
    const RWEString status(std::to_string(env->errorCode()));
    env->logError((env->preamble() + (started ? "Processing finished - exiting: " : "Startup failed - exiting: ") +
                   status + "\n")
                      .data(),
                  nullptr);
    const int exitStatus = env->errorCode();
    setConfigErrorLogUser(nullptr);
    env.reset();
    return exitStatus;
}
