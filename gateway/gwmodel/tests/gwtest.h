// Helpers of the gwmodel tests: the text of the CvException a call throws, an object made
// from cell texts, and the Site and Cell gateway read from its definition and data files.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace gwtest {

inline std::string why(const std::function<void()>& f) {
    try {
        f();
    } catch (const CvException& e) {
        return e.why();
    }
    return "(no exception)";
}

// A package object whose named cells are loaded from their texts.
inline CvObjectBody* add(CvPackage& p,
                         const std::vector<std::pair<const char*, std::string>>& cells) {
    CvObjectBody* o = p.createManagedObject();
    for (const auto& [column, text] : cells)
        p.column(column)->setUnknownType(o->rowRef(), text.c_str());
    return o;
}

// A current parameter set "test" holding the values of `values` (form-file text, such as
// "(Trace (REAL All 0))") for the life of the object.
class CurrentParameters {
  public:
    explicit CurrentParameters(const std::string& values) {
        FormFileEntry sets;
        sets.readFromString(("(CONFIGURATIONS (DEFAULT test) (CONFIGURATION test (VALUES " + values +
                             ")))").c_str());
        manager_.readEntry(sets, 1, 1);
        manager_.currentConfiguration("test", 1);
    }

  private:
    ConfigurationManager manager_;
};

// Runs one test of this program in a child with the trace switch set (trace switches are
// read once when the library loads); the child test skips unless GWMODEL_TRACE_CHILD is set.
inline tvtest::ProgramRun traceChild(const char* traceSwitch, const std::string& test) {
    tvtest::EnvVar on(traceSwitch, "1");
    tvtest::EnvVar child("GWMODEL_TRACE_CHILD", "1");
    return tvtest::runProgram({"/proc/self/exe", "--gtest_filter=" + test});
}

// Site (Id, Name; unique hashed index byId) and Cell (Id, SiteId, Label) with the relation
// Cell.site to Site by SiteId, reversed as Site.cells; Site reads sites.txt, Cell reads Cell.
inline const char* const siteAndCell = R"(<RESPONSE><DATASET Separator="|">
<SCHEMA>
  <CLASS Name="Site">
    <DATAMEMBER Name="Id" Type="INT"/>
    <DATAMEMBER Name="Name" Type="STRING"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
  </CLASS>
  <CLASS Name="Cell">
    <DATAMEMBER Name="Id" Type="INT"/>
    <DATAMEMBER Name="SiteId" Type="INT"/>
    <DATAMEMBER Name="Label" Type="STRING"/>
    <RELATIONDEF Name="site" To="Site" Index="byId" Reverse="cells" Coupling="parent">
      <DATAMEMBER Name="SiteId"/>
    </RELATIONDEF>
  </CLASS>
</SCHEMA>
<REPOSITORY Type="ASCII">
  <CLASS Name="Site" File="sites.txt"><DATAMEMBER Name="Id"/><DATAMEMBER Name="Name"/></CLASS>
  <CLASS Name="Cell"><DATAMEMBER Name="Id"/><DATAMEMBER Name="SiteId"/><DATAMEMBER Name="Label"/></CLASS>
</REPOSITORY>
</DATASET></RESPONSE>)";

// The definition and the data files in `dir`: sites 7 North and 8 South; cells 1 to 4
// labelled A to D on sites 7, 7, 9 (no such site) and 8. Answers the definition's path.
inline std::string writeSiteAndCell(const tvtest::ScratchDir& dir) {
    dir.write("sites.txt", "7\tNorth\n8\tSouth\n");
    dir.write("Cell", "1\t7\tA\n2\t7\tB\n3\t9\tC\n4\t8\tD\n");
    return dir.write("def.xml", siteAndCell);
}

// The Site and Cell gateway built from its files and loaded.
struct SiteAndCell {
    tvtest::ScratchDir dir;
    CvGateway gateway;
    CvGatewayLoader loader{gateway, CvRepositoryFactory(new CvStdRepositoryFactory)};
    SiteAndCell() {
        loader.buildFromXMLFile(writeSiteAndCell(dir));
        loader.loadGateway();
    }
    CvPackage& p(const char* name) { return *gateway.findPackage(name); }
};

}  // namespace gwtest
