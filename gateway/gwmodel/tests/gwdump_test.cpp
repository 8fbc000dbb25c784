// gwdump run as a child process on the Site and Cell files: the table, XML and report
// outputs, expressions per object, the XML read by an independent reader and read back
// as a definition, and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gwtest.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

const char* const siteAndCellTable =
    "Cell\nId\tSiteId\tLabel\n1\t7\tA\n2\t7\tB\n3\t9\tC\n4\t8\tD\n\n"
    "Site\nId\tName\n7\tNorth\n8\tSouth\n\n";

tvtest::ProgramRun gwdump(std::vector<std::string> args) {
    args.insert(args.begin(), GWDUMP);
    tvtest::ProgramRun run = tvtest::runProgram(args);
    if (run.timedOut) ADD_FAILURE() << "gwdump did not end";
    return run;
}

TEST(Gwdump, TableAndExpressions) {
    tvtest::ScratchDir dir;
    const std::string definition = gwtest::writeSiteAndCell(dir);
    const tvtest::ProgramRun table = gwdump({"--table", definition});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out, siteAndCellTable);

    const tvtest::ProgramRun eval =
        gwdump({"--eval", "Cell", "site.Name", "--eval", "Site", "cells.Label", definition});
    EXPECT_EQ(eval.status, 0) << eval.err;
    EXPECT_EQ(eval.out, "North\nNorth\nnull\nSouth\n{A, B}\n{D}\n");

    // The printed texts come first, the values after them.
    const tvtest::ProgramRun report = gwdump({"--eval", "Site", "Name", "--report", definition});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(report.out.rfind("\n    RELATION COUNT:          2\n", 0), 0u) << report.out;
    EXPECT_NE(report.out.find("\nAVG RELATION CARDINALITY:    1.5\n"), std::string::npos) << report.out;
    EXPECT_EQ(report.out.substr(report.out.size() - 42),
              "RELATION ONE :     1:       3\nNorth\nSouth\n");
}

TEST(Gwdump, XMLReadByAnotherReaderAndReadBack) {
    tvtest::ScratchDir dir;
    const std::string definition = gwtest::writeSiteAndCell(dir);
    const tvtest::ProgramRun xml = gwdump({"--xml", definition});
    ASSERT_EQ(xml.status, 0) << xml.err;
    const std::string printed = dir.write("printed.xml", xml.out);

    // Python's own reader: the elements, and each object's whole text (every text and
    // CDATA node of the element, as any reader sees it).
    const char* const script = R"(
import sys, xml.etree.ElementTree as ET
r = ET.parse(sys.argv[1]).getroot()
ds = r.find('DATASET')
print(r.tag, ds.get('Separator'))
for c in ds.iter('CLASS'):
    print('CLASS', c.get('Name'), [m.get('Name') + ':' + m.get('Type') for m in c.findall('DATAMEMBER')])
for rel in ds.iter('RELATIONDEF'):
    print('RELATIONDEF', rel.get('Name'), rel.get('To'), rel.get('Coupling'))
for o in ds.iter('OBJECT'):
    print(o.get('Class'), repr(''.join(o.itertext())))
)";
    const tvtest::ProgramRun python = tvtest::runProgram({tvtest::python3(), "-c", script, printed});
    ASSERT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(python.out,
              "RESPONSE |\n"
              "CLASS Cell ['Id:INT', 'SiteId:INT', 'Label:STRING']\n"
              "CLASS Site ['Id:INT', 'Name:STRING']\n"
              "RELATIONDEF site Site parent\n"
              "Cell '1|7|A'\nCell '2|7|B'\nCell '3|9|C'\nCell '4|8|D'\nSite '7|North'\n"
              "Site '8|South'\n");

    // Read back as a definition, it prints the same table.
    const tvtest::ProgramRun again = gwdump({"--table", printed});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, siteAndCellTable);
}

TEST(Gwdump, UpdateMessagesBeforePrinting) {
    tvtest::ScratchDir dir;
    const std::string definition = gwtest::writeSiteAndCell(dir);
    const std::string sites = dir.write(
        "sites.xml",
        "<DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"Site\"><DATAMEMBER Name=\"Id\"/>"
        "<DATAMEMBER Name=\"Name\"/></CLASS></SCHEMA><DATA>"
        "<OBJECT Class=\"Site\"><![CDATA[7|Nord]]></OBJECT>"
        "<OBJECT Class=\"Site\"><![CDATA[9|West]]></OBJECT></DATA></DATASET>");
    const std::string label = dir.write(
        "label.xml",
        "<DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"Site\"><DATAMEMBER Name=\"Id\"/>"
        "<DATAMEMBER Name=\"Name\"/></CLASS></SCHEMA><DATA>"
        "<OBJECT Class=\"Site\"><![CDATA[9|Ouest]]></OBJECT></DATA></DATASET>");
    const tvtest::ProgramRun run =
        gwdump({"--update", sites, "--eval", "Cell", "site.Name", definition});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Nord\nNord\nWest\nnull\n");

    // Messages apply in their order.
    const tvtest::ProgramRun two =
        gwdump({"--update", sites, "--update", label, "--eval", "Cell", "site.Name", definition});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out, "null\nnull\nOuest\nnull\n");

    const std::string bad = dir.write("bad.xml", "<DATASET><SCHEMA><CLASS Name=\"Nope\"/>");
    const tvtest::ProgramRun broken = gwdump({"--update", bad, "--table", definition});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find(bad + ": "), std::string::npos) << broken.err;
    const std::string unknown = dir.write("unknown.xml", "<DATASET><SCHEMA><CLASS Name=\"Nope\"/></SCHEMA></DATASET>");
    const tvtest::ProgramRun missing = gwdump({"--update", unknown, "--table", definition});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("Gateway does not contain package called Nope"), std::string::npos)
        << missing.err;
}

TEST(Gwdump, Failures) {
    tvtest::ScratchDir dir;
    const std::string definition = gwtest::writeSiteAndCell(dir);
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{}, "usage: gwdump"},
        {{"--tables", definition}, "usage: gwdump"},
        {{"--eval", "Cell", definition}, "usage: gwdump"},
        {{definition, "--update"}, "usage: gwdump"},
        {{dir.file("missing.xml")}, "Unable to read schema from file "},
        {{"--eval", "Nope", "Id", definition}, "No such package: Nope"},
        {{"--eval", "Cell", "nosuch.Name", definition}, "No such relation nosuch for Package Cell"},
    };
    for (const Case& c : cases) {
        const tvtest::ProgramRun run = gwdump(c.args);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

}  // namespace
