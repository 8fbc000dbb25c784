// Alarm definitions, tasks and jobs for the report engine's tests: definition rows with the
// settings the tests vary, threshold leaves and operator nodes.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/threshold.h"
#include "kit/collections.h"
#include "kitext/stringcollection.h"

namespace reporttest {

struct DefRow {
    int taskId = 3;
    const char* name = "drops";
    int timeRangeId = 1;
    int timeRangeValue = 4;
    int entityId = 5;
    const char* entityName = "Cell";
    int scenarioId = 11;
    int frequencyId = 4;
    int frequencySeconds = 900;
    int timeSlices = 96;
};

struct Leaf {
    int field;
    const char* name;
    int aggregator = 1;
    int range = 1;
};

inline RWEStringCollection row(const std::vector<std::string>& items) {
    RWEStringCollection r;
    for (const std::string& item : items) r.insert(item.c_str());
    return r;
}

inline CvSaThreshold* leaf(const DefRow& d, const Leaf& l) {
    const auto n = [](int v) { return std::to_string(v); };
    return new CvSaThreshold(row({n(d.taskId), n(l.field), l.name, n(d.entityId), d.entityName, ">",
                                  n(l.aggregator), "90", "2", "Major", "1", n(l.range), "0"}));
}

// A definition whose roots are the leaves; with `joined` one "||" node holds them all.
inline CvSaDef* definition(const DefRow& d, std::initializer_list<Leaf> leaves,
                           bool joined = false) {
    const auto n = [](int v) { return std::to_string(v); };
    auto* def = new CvSaDef(row({n(30),
                                 n(d.taskId),
                                 d.name,
                                 n(7),
                                 "alice",
                                 "Y",
                                 n(2),
                                 n(d.timeRangeId),
                                 n(d.timeRangeValue),
                                 "N",
                                 "N",
                                 "Y",
                                 n(d.scenarioId),
                                 "Drop scenario",
                                 n(42),
                                 n(d.entityId),
                                 d.entityName,
                                 n(d.frequencyId),
                                 n(d.frequencySeconds),
                                 n(d.timeSlices)}));
    if (joined) {
        auto* node = new CvSaThreshold(1, "||", 0, d.taskId);
        for (const Leaf& l : leaves) node->insert(leaf(d, l));
        def->addThreshold(node);
    } else {
        for (const Leaf& l : leaves) def->addThreshold(leaf(d, l));
    }
    return def;
}

// Adds a task of that definition to the job (sequence numbers grow with each task made).
inline CvSaTask* addTask(CvSaJob* job, const DefRow& d, std::initializer_list<Leaf> leaves,
                         bool joined = false) {
    auto* t = new CvSaTask(job, d.taskId, d.taskId);
    job->addTask(t);
    t->alarmDef(definition(d, leaves, joined));
    return t;
}

inline std::string readFile(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

}  // namespace reporttest
