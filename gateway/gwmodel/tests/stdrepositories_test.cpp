// The ASCII and XML repositories and the standard factory: the data file's field rules,
// where the file is found, read failures, the written definition, files longer than a
// read block, and the factory's type codes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "gwtest.h"
#include "kit/exceptions.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "testing/scratch.h"
#include "threadkit/completion.h"

namespace {

using gwtest::why;
using Cells = std::vector<std::string>;

// A package P with the INT columns A and B and the STRING column C, and an ASCII
// repository over the three.
struct Ascii {
    tvtest::ScratchDir dir;
    CvPackage p{"P", nullptr};
    std::unique_ptr<CvASCIIRepository> r;

    explicit Ascii(const char* separator = "|") {
        p.addAttributeColumn("A", INT);
        p.addAttributeColumn("B", INT);
        p.addAttributeColumn("C", STRING);
        r = std::make_unique<CvASCIIRepository>(&p);
        configure({{"SCHEMA_SOURCE", dir.file("def.xml")}, {"Separator", separator}});
        for (const char* f : {"A", "B", "C"}) r->addField(f, CvNamedValuePairs());
    }
    void configure(const std::vector<std::pair<std::string, std::string>>& pairs) {
        CvNamedValuePairs c;
        for (const auto& [k, v] : pairs) c.add(k.c_str(), v.c_str());
        r->configure(c);
    }
    // Each object read, as its cells in text ("-" for null).
    std::vector<Cells> read(const std::string& content) {
        dir.write("P", content);
        r->read();
        std::vector<Cells> rows;
        for (CvObjectBody* o : r->objectList().objects()) {
            const CvRowRef at = o->rowRef();
            Cells row;
            for (const char* c : {"A", "B"}) {
                const int v = p.column(c)->segment(at.segment)->intValue(at.row);
                row.push_back(v == cvNullIntCell ? "-" : std::to_string(v));
            }
            const RWEString& s = p.column("C")->segment(at.segment)->stringValue(at.row);
            row.push_back(s.isNull() ? "-" : s.data());
            rows.push_back(row);
        }
        r->tidy();
        return rows;
    }
};

TEST(AsciiRepository, FieldRules) {
    const struct {
        std::string content;
        std::vector<Cells> rows;
    } cases[] = {
        {"|5|6\n", {{"-", "5", "6"}}},
        {"1|2|x\n|5|6\n", {{"1", "2", "x"}, {"-", "5", "6"}}},
        {"1|2|a\tb\n", {{"1", "2", "a\tb"}}},
        {"\n", {{"-", "-", "-"}}},
        {"1|2|x", {{"1", "2", "x"}}},
        {"1|2\n1|2|x|y\n", {{"1", "2", "-"}, {"1", "2", "x"}}},
        {"1||x\r\n\n\n", {{"1", "-", "x\r"}, {"-", "-", "-"}, {"-", "-", "-"}}},
        {"abc|7z|\n", {{"0", "7", "-"}}},
    };
    for (const auto& c : cases) {
        Ascii a;
        EXPECT_EQ(a.read(c.content), c.rows) << c.content;
    }
}

TEST(AsciiRepository, LinesAcrossReadBlocksAndOneLongerThanABlock) {
    Ascii a;
    std::string content;
    std::vector<Cells> expected;
    for (int i = 0; i < 30000; ++i) {
        const std::string text(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26));
        content += std::to_string(i) + "|" + std::to_string(-i) + "|" + text + "\n";
        expected.push_back({std::to_string(i), std::to_string(-i), text.empty() ? "-" : text});
        if (i == 20000) {
            const std::string huge(300000, 'h');
            content += "1||" + huge + "\n";
            expected.push_back({"1", "-", huge});
        }
    }
    EXPECT_EQ(a.read(content), expected);
}

TEST(AsciiRepository, WhereTheFileIsAndConfiguration) {
    Ascii a;
    EXPECT_EQ(a.r->fileName(), a.dir.file("P"));
    a.configure({{"File", "x.txt"}});
    EXPECT_EQ(a.r->fileName(), a.dir.file("x.txt"));
    a.configure({{"File", "/tmp/x.txt"}, {"Separator", ";;"}});
    EXPECT_EQ(a.r->fileName(), "/tmp/x.txt");
    EXPECT_EQ(a.r->separator(), ';');
    a.configure({{"Separator", ""}});
    EXPECT_EQ(a.r->separator(), ';');
    EXPECT_EQ(why([&] { a.configure({{"File", ""}}); }),
              "Null ASCII repository filename specified for Package P");

    CvPackage bare("Q", nullptr);
    CvASCIIRepository plain(&bare);
    EXPECT_EQ(plain.fileName(), "Q");
    EXPECT_EQ(plain.separator(), '\t');
}

// A definition named without a folder, read from the working folder: the data files
// (the package's name, and a File name) lie beside it.
TEST(AsciiRepository, DataFilesBesideADefinitionNamedWithoutAFolder) {
    const tvtest::ScratchDir dir(tvtest::ScratchDir::Enter);
    gwtest::writeSiteAndCell(dir);
    for (const char* name : {"def.xml", "./def.xml"}) {
        CvGateway gateway;
        CvGatewayLoader loader(gateway, CvRepositoryFactory(new CvStdRepositoryFactory));
        loader.buildFromXMLFile(name);
        EXPECT_EQ(dynamic_cast<CvASCIIRepository&>(*loader.findRepository("Cell")).fileName(), "./Cell");
        loader.loadGateway();
        EXPECT_EQ(gateway.findPackage("Cell")->nFilterables(), 4) << name;
        EXPECT_EQ(gateway.findPackage("Site")->nFilterables(), 2) << name;
    }
}

TEST(AsciiRepository, ReadFailures) {
    Ascii a;
    EXPECT_EQ(why([&] { a.r->read(); }),
              "Error opening file: " + a.dir.file("P") + ", No such file or directory");
    a.dir.write("P", "");
    EXPECT_EQ(why([&] { a.r->read(); }),
              "Error trying to mmap file: " + a.dir.file("P") + ", Invalid argument");
    a.dir.write("P", "1|2|3\n");
    a.r->addField("Z", CvNamedValuePairs());
    EXPECT_EQ(why([&] { a.r->read(); }),
              "Column name from repository not found in package definition: P.Z");
    EXPECT_EQ(a.r->objectList().entries(), 0);
}

TEST(AsciiRepository, WritesItsDefinition) {
    Ascii a;
    CvPackage p2("P2", nullptr);
    CvASCIIRepository r(&p2);
    r.addField("A", CvNamedValuePairs());
    r.addField("B", CvNamedValuePairs());
    CvNamedValuePairs file;
    file.add("File", "/data/p2.txt");
    r.configure(file);
    CvXMLElement root(nullptr, "DATASET");
    r.xmlSchema(&root, 0);
    ASSERT_EQ(root.getChildCount(), 1);
    int i = 0;
    const CvXMLElement* repository = root.getElement(i, "REPOSITORY");
    ASSERT_NE(repository, nullptr);
    EXPECT_EQ(repository->getAttribute("Type"), "ASCII");
    EXPECT_EQ(repository->getAttributeCount(), 1);
    i = 0;
    const CvXMLElement* cls = repository->getElement(i, "CLASS");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->getAttribute("Name"), "P2");
    EXPECT_EQ(cls->getAttribute("File"), "/data/p2.txt");
    EXPECT_EQ(cls->getAttributeCount(), 2);  // no separator
    std::vector<std::string> members;
    i = 0;
    while (const CvXMLElement* m = cls->getElement(i, "DATAMEMBER"))
        members.push_back(m->getAttribute("Name").data());
    EXPECT_EQ(members, (std::vector<std::string>{"A", "B"}));
}

// Waits after reading, with the file's objects in its list, until its thread is cancelled.
class WaitsAfterReading : public CvASCIIRepository {
  public:
    using CvASCIIRepository::CvASCIIRepository;
    void postop() override {
        for (;;) {
            waiting = true;
            rwServiceCancellation();
        }
    }
    std::atomic<bool> waiting{false};
};

TEST(AsciiRepository, CancellingTheLoadingThreadTidiesTheObjectsRead) {
    Ascii a;
    a.dir.write("P", "1|2|x\n3|4|y\n");
    WaitsAfterReading r(&a.p);
    CvNamedValuePairs c;
    c.add("File", a.dir.file("P").c_str());
    c.add("Separator", "|");
    r.configure(c);
    for (const char* f : {"A", "B", "C"}) r.addField(f, CvNamedValuePairs());
    CvThrCompletion done;
    bool cancelled = false;
    RWThread t = RWThreadFunction::make([&] {
        try {
            r.load(&done);
        } catch (const RWCancellation&) {
            cancelled = true;
            throw;
        }
    });
    t.start();
    while (!r.waiting) std::this_thread::yield();
    EXPECT_EQ(r.objectList().entries(), 2);
    EXPECT_EQ(t.requestCancellation(60000), RW_THR_COMPLETED);
    t.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(r.objectList().entries(), 0);
    EXPECT_EQ(a.p.nFilterables(), 0);
    EXPECT_EQ(done.notified(), 1);
}

TEST(AsciiTraceChild, Rows) {
    if (!std::getenv("GWMODEL_TRACE_CHILD")) GTEST_SKIP() << "run by AsciiTrace";
    Ascii a;
    std::string rows;
    for (int i = 0; i < 2100; ++i) rows += "1|2|x\n";
    EXPECT_EQ(a.read(rows).size(), 2100u);
}

TEST(AsciiTrace, RowsReadEvery1024) {
    const tvtest::ProgramRun run = gwtest::traceChild("CVG_LOAD_TRACE", "AsciiTraceChild.Rows");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("CvASCIIRepository::readFromBuffer()"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Rows read = 1024"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Rows read = 2048"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Rows read = 2100"), std::string::npos) << run.err;
}

TEST(StdRepositoryFactory, MakesAsciiAndXmlRepositories) {
    CvPackage p("P", nullptr);
    p.addAttributeColumn("Id", INT);
    CvRepositoryFactory factory(new CvStdRepositoryFactory);
    std::unique_ptr<CvRepository> ascii(factory.create(CvRepository::ASCII, &p));
    EXPECT_NE(dynamic_cast<CvASCIIRepository*>(ascii.get()), nullptr);
    std::unique_ptr<CvRepository> xml(factory.create(CvRepository::XML, &p));
    ASSERT_NE(dynamic_cast<CvXMLRepository*>(xml.get()), nullptr);
    EXPECT_EQ(why([&] { factory.create(CvRepository::DATABASE, &p); }),
              "Unknown repository type: 3");
    EXPECT_EQ(why([&] { factory.create(static_cast<CvRepository::Type>(7), &p); }),
              "Unknown repository type: 7");

    for (int i = 0; i < 10; ++i) gwtest::add(p, {{"Id", std::to_string(i)}});
    EXPECT_EQ(xml->read(), 10);
    CvXMLElement root(nullptr, "DATASET");
    xml->xmlSchema(&root, 0);
    EXPECT_EQ(root.getChildCount(), 0);
}

}  // namespace
