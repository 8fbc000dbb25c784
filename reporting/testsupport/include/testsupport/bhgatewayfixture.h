// A busy-hour gateway read with the gateway model's definition reader: "cell" (instance_id,
// NUMHOURS, value) related to "ElementAndTime"; the busy-hour package "cellhour" (instance_id,
// valid, value, NUMHOURS 1, under ElementAndTime 1) related through "TimeAndElement" to the hours "TimeAndElement" (tstamp as
// text, "YYYY-MM-DD HH24:MI:SS"); and "All"; a small dictionary (network 1 > cells 7, 8, 9) with the entities
// Cell, CPF and VoiceLAF; and an instance finder answering every instance itself.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "gwmodel/definition.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "hubclient/xmlresponse.h"
#include "kitext/tokenizer.h"
#include "trafficstore/cvinstancefinder.h"

namespace bhgw {

// instance_id|tstamp|valid|value; an empty field is null. Each distinct time stamp becomes one
// TimeAndElement object.
struct Row {
    std::string instance, tstamp, valid, value;
};
// instance_id|NUMHOURS|value|eid.
struct Cell {
    std::string instance, hours, value;
    int eid = 1;
};

inline std::string schema() {
    return "<SCHEMA>"
           "<CLASS Name=\"All\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/></CLASS>"
           "<CLASS Name=\"ElementAndTime\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/>"
           "<INDEX Name=\"byId\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER Name=\"Id\"/></INDEX></CLASS>"
           "<CLASS Name=\"cell\"><DATAMEMBER Name=\"instance_id\" Type=\"INT\"/>"
           "<DATAMEMBER Name=\"NUMHOURS\" Type=\"DOUBLE\"/><DATAMEMBER Name=\"value\" Type=\"DOUBLE\"/>"
           "<DATAMEMBER Name=\"eid\" Type=\"INT\"/>"
           "<RELATIONDEF Name=\"et\" To=\"ElementAndTime\" Index=\"byId\" Reverse=\"cell\">"
           "<DATAMEMBER Name=\"eid\"/></RELATIONDEF></CLASS>"
           "<CLASS Name=\"TimeAndElement\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/>"
           "<DATAMEMBER Name=\"tstamp\" Type=\"STRING\"/>"
           "<INDEX Name=\"byId\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER Name=\"Id\"/></INDEX></CLASS>"
           "<CLASS Name=\"cellhour\"><DATAMEMBER Name=\"instance_id\" Type=\"INT\"/>"
           "<DATAMEMBER Name=\"tid\" Type=\"INT\"/><DATAMEMBER Name=\"valid\" Type=\"INT\"/>"
           "<DATAMEMBER Name=\"value\" Type=\"DOUBLE\"/><DATAMEMBER Name=\"NUMHOURS\" Type=\"DOUBLE\"/>"
           "<DATAMEMBER Name=\"eid\" Type=\"INT\"/>"
           "<RELATIONDEF Name=\"TimeAndElement\" To=\"TimeAndElement\" Index=\"byId\" Reverse=\"cellhour\">"
           "<DATAMEMBER Name=\"tid\"/></RELATIONDEF>"
           "<RELATIONDEF Name=\"et\" To=\"ElementAndTime\" Index=\"byId\" Reverse=\"cellhour\">"
           "<DATAMEMBER Name=\"eid\"/></RELATIONDEF></CLASS>"
           "</SCHEMA>";
}

struct Gateway {
    CvGateway gateway;

    Gateway(const std::vector<Row>& rows, const std::vector<Cell>& cells = {}, int et = 1) {
        std::string data = "<DATA><OBJECT Class=\"All\"><![CDATA[1]]></OBJECT>";
        for (int i = 1; i <= et; ++i)
            data += "<OBJECT Class=\"ElementAndTime\"><![CDATA[" + std::to_string(i) + "]]></OBJECT>";
        for (const Cell& c : cells)
            data += "<OBJECT Class=\"cell\"><![CDATA[" + c.instance + "|" + c.hours + "|" + c.value + "|" +
                    std::to_string(c.eid) + "]]></OBJECT>";
        std::map<std::string, int> times;
        for (const Row& r : rows) {
            auto [it, added] = times.emplace(r.tstamp, static_cast<int>(times.size()) + 1);
            if (added)
                data += "<OBJECT Class=\"TimeAndElement\"><![CDATA[" + std::to_string(it->second) + "|" +
                        r.tstamp + "]]></OBJECT>";
            data += "<OBJECT Class=\"cellhour\"><![CDATA[" + r.instance + "|" + std::to_string(it->second) + "|" +
                    r.valid + "|" + r.value + "|1|1]]></OBJECT>";
        }
        data += "</DATA>";
        const std::string text =
            "<RESPONSE><DATASET Separator=\"|\">" + schema() + data + "</DATASET></RESPONSE>";
        CvXMLGatewayReader reader(&gateway, nullptr, "test");
        CvXMLGatewayResponse response(&reader);
        response.parse(text.c_str(), XMLResponse::START);
        gateway.createRelationColumns();
        for (const char* name : {"All", "ElementAndTime", "cell", "TimeAndElement", "cellhour"})
            gateway.findPackage(name)->buildIndexes();
        gateway.buildRelations();
    }
    CvPackage& p(const char* name) { return *gateway.findPackage(name); }
};

// Entities: 5 Network, 6 Cell, 8 CPF, 9 VoiceLAF (no PCMD); instances: network 1, cells 7, 8
// and 9 under it.
inline PRContextManagerHandle dictionary() {
    auto* manager = new PRContextManager(0);
    PRContextManagerHandle handle(manager);
    PRContextManagerBasic* m = manager;
    for (const char* r : {"3|Traffic|R"}) {
        CvStringTokenizer t(r, '|', 0, '\x7f');
        m->addContext(t);
    }
    for (const char* r : {"5|Network|0", "6|Cell|0", "8|CPF|0", "9|VoiceLAF|0"}) {
        CvStringTokenizer t(r, '|', 0, '\x7f');
        m->addEntity(t);
    }
    for (const char* r : {"1|5||N1|n1", "7|6|1|N1-C7|c7", "8|6|1|N1-C8|c8", "9|6|1|N1-C9|c9"}) {
        CvStringTokenizer t(r, '|', 0, '\x7f');
        m->addEntityInstance(t);
    }
    return handle;
}

class SelfFinder : public CvInstanceFinder {
  public:
    RWEString findName(int instanceId) override { return RWEString(instanceId, RWEString::formatInt); }
    int parentInstance(int instanceId, int) override { return instanceId; }
};

}  // namespace bhgw
