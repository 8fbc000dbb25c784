// Report tables collated over the report gateway: a ReportTableDef that counts its
// contexts, a status provider that counts its questions and stops chosen ones with "Client
// disconnect", the table as sorted texts, and the single-thread table of the same columns.
#pragma once

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "reportcore/reporttabledef.h"
#include "reportfn/reportfunctions.h"
#include "reportgateway.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "threadkit/statusprovider.h"

namespace collationtest {

using Texts = std::vector<std::string>;

// Throws "Client disconnect" at the listed questions (counting from 1).
class Status : public CvStatusProvider {
  public:
    explicit Status(std::set<int> stops = {}) : _stops(std::move(stops)) {}
    void checkStatus(int mayThrow) override {
        if (mayThrow != 1) wrongArgument = true;
        if (_stops.count(++calls)) throw CvException("Client disconnect");
    }
    std::atomic<int> calls{0};
    std::atomic<bool> wrongArgument{false};

  private:
    std::set<int> _stops;
};

struct Column {
    const char* name;
    const char* text;
    int key;
};

// Key instance_id; values calls, calls * 2, tid.
inline std::vector<Column> standardColumns() {
    return {{"instance_id", "instance_id", 1}, {"calls", "calls", 0}, {"double", "calls * 2", 0},
            {"tid", "tid", 0}};
}

template <class Def>
void addColumns(Def& def, const std::vector<Column>& columns) {
    for (const Column& c : columns) def.addColumn(c.name, "cell", c.text, c.key, 0, 0, 0, 0, 0, nullptr);
}

class Definition : public ReportTableDef {
  public:
    Definition(reportgw::Gateway& net, LogUser& log, ReportFunctionAccess& access,
               CvStatusProvider* status = nullptr, PerformRowValidator* validator = nullptr,
               const std::vector<Column>& columns = standardColumns())
        : ReportTableDef("T", &net.gateway, log, access, validator, "cell", status) {
        addColumns(*this, columns);
    }
    PerformEvaluationContext* createContext(FilterableCollection* c, unsigned capacity) override {
        ++contexts;
        capacities.push_back(capacity);
        return ReportTableDef::createContext(c, capacity);
    }
    std::atomic<int> contexts{0};
    std::vector<unsigned> capacities;  // made on the calling thread only
};

// Every row as "key|value|...", null cells as "~", sorted.
inline Texts rows(const PerformTable& table) {
    RWOrdered handles;
    table.fetchAllRowHandles(handles);
    Texts out;
    for (size_t i = 0; i < handles.entries(); ++i) {
        PerformTableRow* row = static_cast<PerformRowHandle*>(handles.at(i))->row();
        std::string text;
        for (int k = 0; k < row->keyCount(); ++k) text += std::string(row->keyValue(k).data()) + "|";
        for (int v = 0; v < row->valueCount(); ++v)
            text += row->isNull(v) ? std::string("~|") : std::string(row->columnValue(v).data()) + "|";
        out.push_back(text);
    }
    handles.clearAndDestroy();
    std::sort(out.begin(), out.end());
    return out;
}

// The table the plain definition builds on this thread from the same columns.
inline Texts singleThread(reportgw::Gateway& net, const std::vector<Column>& columns = standardColumns()) {
    tvtest::SinkCapture quiet;
    PerformTableDef def("T", &net.gateway, quiet, nullptr, nullptr, nullptr);
    addColumns(def, columns);
    def.buildTable(nullptr);
    return rows(*def.tableHandle()->table());
}

// The object counts of the collateThr trace lines, in order, and the "Done." count.
inline std::vector<int> partSizes(const std::string& trace, int& done) {
    std::vector<int> sizes;
    done = 0;
    size_t at = 0;
    const std::string function = "ReportPerformTableDef::collateThr";
    while ((at = trace.find(function, at)) != std::string::npos) {
        at += function.size();
        const size_t bar = trace.find('|', at);
        const size_t end = trace.find('\n', at);
        if (bar == std::string::npos || end == std::string::npos || bar > end) continue;
        const std::string message = trace.substr(bar + 1, end - bar - 1);
        if (message == "Done.")
            ++done;
        else
            sizes.push_back(std::stoi(message));
    }
    return sizes;
}

inline std::string ready(int k) {
    return "ReportPerformTableDef::wait() - result " + std::to_string(k) + " ready\n";
}
inline const char* const allDone = "ReportPerformTableDef::wait() - all done, now clearing contexts\n";
inline const char* const cleanedUp = "ReportPerformTableDef::wait() - cleanup complete\n";

// Cells with instance ids 1..n whose tid runs 1..keys (calls equal within a tid).
inline std::vector<reportgw::Cell> sharedKeys(int n, int keys) {
    std::vector<reportgw::Cell> out;
    for (int i = 1; i <= n; ++i) {
        const int tid = (i - 1) % keys + 1;
        out.push_back({std::to_string(i), std::to_string(tid * 10), "0.5", tid, 1});
    }
    return out;
}

}  // namespace collationtest
