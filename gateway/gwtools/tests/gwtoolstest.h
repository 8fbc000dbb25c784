// Helpers of the gwtools tests: the BSC and CELL gateway built from a definition with its
// data, extracters made from query texts, and answers parsed back with the data server's
// answer parser into a recording target.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domtree/dataset.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "gwtools/extracterfactory.h"
#include "gwtools/hierarchyextracter.h"
#include "gwtools/packagequery.h"
#include "gwtools/xmlhierarchyextracter.h"
#include "hubclient/xmlresponse.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"

namespace gwtools_test {

// BSC 1 "north" and 2 "south"; CELL 3 "c3", 4 "a|b", 5 "c5" under BSC 1 and 6 "c6", 8 "c8"
// under BSC 2 (relation "bsc", reversed as "cells"); unique index byId on both. ANT has a
// parent relation to CELL without a reverse (no mirror).
inline const char* const definition = R"(<RESPONSE><DATASET Separator="|">
<SCHEMA>
  <CLASS Name="BSC">
    <DATAMEMBER Name="Id" Type="INT"/>
    <DATAMEMBER Name="NAME" Type="STRING"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
  </CLASS>
  <CLASS Name="CELL">
    <DATAMEMBER Name="Id" Type="INT"/>
    <DATAMEMBER Name="NAME" Type="STRING"/>
    <DATAMEMBER Name="BSCID" Type="INT"/>
    <DATAMEMBER Name="X" Type="DOUBLE"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
    <RELATIONDEF Name="bsc" To="BSC" Index="byId" Reverse="cells" Coupling="parent">
      <DATAMEMBER Name="BSCID"/>
    </RELATIONDEF>
  </CLASS>
  <CLASS Name="ANT">
    <DATAMEMBER Name="Id" Type="INT"/>
    <DATAMEMBER Name="CELLID" Type="INT"/>
    <RELATIONDEF Name="cell" To="CELL" Index="byId" Coupling="parent">
      <DATAMEMBER Name="CELLID"/>
    </RELATIONDEF>
  </CLASS>
</SCHEMA>
<REPOSITORY Type="XML"><CLASS Name="BSC"/><CLASS Name="CELL"/><CLASS Name="ANT"/></REPOSITORY>
<DATA>
<OBJECT Class="BSC"><![CDATA[1|north]]></OBJECT>
<OBJECT Class="BSC"><![CDATA[2|south]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[3|c3|1|0.5]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[4|a)"
                                  "\x7f"
                                  R"(b|1|1.5]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[5|c5|1|2]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[6|c6|2|3]]></OBJECT>
<OBJECT Class="CELL"><![CDATA[8|c8|2|4]]></OBJECT>
<OBJECT Class="ANT"><![CDATA[20|3]]></OBJECT>
</DATA>
</DATASET></RESPONSE>)";

struct Gateway {
    CvGateway gateway;
    CvGatewayLoader loader{gateway, CvRepositoryFactory(new CvStdRepositoryFactory)};
    Gateway() {
        loader.buildFromXML(definition, "gwtools-test");
        loader.loadGateway();
        RWTime t(3000000000UL);
        for (const char* name : {"BSC", "CELL", "ANT"}) p(name).setLoadTime(&t);
    }
    CvPackage& p(const char* name) { return *gateway.findPackage(name); }
    // A reload as the data server stamps it: a later load time (loading an XML
    // repository's package again would empty it, its objects come with the definition).
    void reload(const char* name, unsigned long seconds) {
        RWTime t(seconds);
        p(name).setLoadTime(&t);
    }
};

inline std::unique_ptr<CvXMLElement> element(const std::string& xml) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(xml, &error));
    if (!e) throw CvException("bad test XML: " + error);
    return e;
}

struct Options {
    int specialMembers = 1;
    int autoDatamembers = 0;
    const char* separator = "|";
};

inline SmartPtr<HierarchyExtracter> make(CvGateway& gateway, const std::string& query,
                                         Options options = Options()) {
    HierarchyExtracterFactory factory(gateway, 0, options.specialMembers, options.autoDatamembers,
                                      options.separator, nullptr, nullptr);
    return factory.make(*element(query));
}

// What the answer parser reports, per class.
struct Class {
    std::vector<std::string> attributes;  // "NAME:STRING", relations as "Parent->BSC"
    bool id = false;
    bool parent = false;
    struct Row {
        std::string id, parent;
        std::vector<std::string> values;
    };
    std::vector<Row> rows;
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const Row& r : rows) out.push_back(r.id);
        return out;
    }
};

struct Recorder : XMLResponseTarget {
    std::vector<std::string> order;
    std::map<std::string, Class> classes;
    std::string current;
    void addClass(const RWEString& name) override {
        current = name.str();
        order.push_back(current);
        classes[current];
    }
    void addAttribute(const RWEString& name, const RWEString& type) override {
        classes[current].attributes.push_back(name.str() + ":" + type.str());
    }
    void addId() override { classes[current].id = true; }
    void addParent() override { classes[current].parent = true; }
    void addRelation(const RWEString& name, const RWEString& to, const RWEString&, const RWEString&,
                     const RWEString&) override {
        classes[current].attributes.push_back(name.str() + "->" + to.str());
    }
    void openClass(const RWEString& name, int) override { current = name.str(); }
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& values) override {
        Class& c = classes[current];
        Class::Row row{id.str(), parent.str(), {}};
        for (size_t i = 0; i < c.attributes.size(); ++i) row.values.push_back(values.next().str());
        c.rows.push_back(row);
    }
};

// The DATASET text of a data set, as the data server sends it inside its RESPONSE.
inline std::string text(const DataSetCreator& result) {
    std::unique_ptr<CvXMLElement> dataset(result.generateElement());
    return "<RESPONSE>" + CvXMLio::writeToString(dataset.get()).str() + "</RESPONSE>";
}

inline Recorder parsed(const DataSetCreator& result) {
    Recorder r;
    XMLResponse parser(&r);
    parser.parse(text(result), XMLResponse::START);
    return r;
}

}  // namespace gwtools_test
