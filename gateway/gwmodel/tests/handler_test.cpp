// Gateway handlers over the Site and Cell definition translated by the real `xmldef`
// (scripts/ on PATH) or by stand-ins written by the tests; loads, failing loads, threads
// sharing one handler; the counted gateway handle.
#include "gwmodel/handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwmodel/stdrepositories.h"
#include "gwmodel/updaters.h"
#include "gwtest.h"
#include "kit/collections.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

CvGatewayHandlerImp* makeImp(const char* file) {
    return new CvGatewayHandlerImp(CvRepositoryFactory(new CvStdRepositoryFactory),
                                   SmartPtr<CvGatewayLoaderFactory>(),
                                   SmartPtr<CvPackageFactory>(), file,
                                   CvPackageUpdaterFactory::_REPLACE);
}

// Runs with the translator of `dir` (or the project's) first on PATH.
struct OnPath {
    explicit OnPath(const std::string& dir)
        : path("PATH", dir + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")) {}
    tvtest::EnvVar path;
};

// Runs with no translator to be found: `dir` and the system's folders alone on PATH, so
// that a translator already on the caller's PATH is not found either.
struct OffPath {
    explicit OffPath(const std::string& dir) : path("PATH", dir + ":/usr/bin:/bin") {}
    tvtest::EnvVar path;
};

// The Site name each cell leads to, "-" for none.
std::string cellSites(CvGateway& g) {
    CvPackage* cells = g.findPackage("Cell");
    CvPackage* sites = g.findPackage("Site");
    CvRelationColumn* site = cells->relationColumn("site");
    std::string out;
    for (CvObjectBody* cell : cells->objects().objects()) {
        CvObjectBody* s = site->cardinality(cell->rowRef()) ? site->object(cell->rowRef(), 0) : nullptr;
        out += s ? std::string(sites->column("Name")->segment(s->rowRef().segment)
                                   ->stringValue(s->rowRef().row)
                                   .data())
                 : std::string("-");
        out += " ";
    }
    return out;
}

void writeExecutable(const std::string& path, const std::string& text) {
    ASSERT_TRUE(tvtest::writeText(path, text));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

TEST(GatewayHandler, BuiltByTheTranslatorAndLoaded) {
    OnPath scripts(SCRIPTS_DIR);
    tvtest::ScratchDir dir;
    const std::string definition = gwtest::writeSiteAndCell(dir);
    CvGatewayHandler handler(makeImp(definition.c_str()));
    EXPECT_EQ(handler.name(), RWEString("GATEWAY_" + definition));
    EXPECT_EQ(handler.file(), RWEString(definition));
    ASSERT_EQ(handler.gateway().nPackages(), 2);
    EXPECT_EQ(handler.gateway().nObjects(), 0);
    handler.startup();
    handler.load();
    EXPECT_EQ(handler.gateway().findPackage("Site")->nFilterables(), 2);
    EXPECT_EQ(cellSites(handler.gateway()), "North North - South ");

    // No file: nothing is built and no translator is started (none is on PATH here).
    OffPath nowhere(dir.str());
    CvGatewayHandler empty(makeImp(nullptr));
    EXPECT_EQ(empty.name(), "GATEWAY_");
    EXPECT_EQ(empty.gateway().nPackages(), 0);
    empty.load();
    EXPECT_EQ(gwtest::why([] { CvGatewayHandler().load(); }), "Empty gateway handler");
}

TEST(GatewayHandler, TranslationFailures) {
    tvtest::ScratchDir dir;
    const std::string notXml = dir.write("cells.def", "Site: Id INT, Name STRING\n");
    const std::string xml = gwtest::writeSiteAndCell(dir);
    auto failure = [](const std::string& file) {
        return gwtest::why([&file] { CvGatewayHandler h(makeImp(file.c_str())); });
    };
    {
        OnPath scripts(SCRIPTS_DIR);
        EXPECT_EQ(failure(notXml), "xmldef translation returned no data for: " + notXml);
        EXPECT_EQ(failure(dir.file("missing.def")),
                  "xmldef translation returned no data for: " + dir.file("missing.def"));
    }
    {
        tvtest::ScratchDir empty;
        OffPath nowhere(empty.str());
        EXPECT_EQ(failure(xml), "unable to translate gateway file to XML: " + xml);
    }
    {
        // Output followed by a failure status is not taken.
        tvtest::ScratchDir bin;
        writeExecutable(bin.file("xmldef"), "#!/bin/sh\ncat \"$1\"\nexit 3\n");
        OnPath failing(bin.str());
        EXPECT_EQ(failure(xml), "unable to translate gateway file to XML: " + xml);
    }
    {
        // The translator gets the name as its only argument, without a shell, and no
        // descriptor beyond 0 to 2: one left open without close-on-exec is not inherited.
        tvtest::ScratchDir bin;
        writeExecutable(bin.file("xmldef"),
                        "#!/bin/sh\n[ $# -eq 1 ] || exit 1\n"
                        "[ -e /proc/$$/fd/$GWTEST_FD ] && exit 0\ncat \"$1\"\n");
        OnPath probe(bin.str());
        const int leaked = ::fcntl(STDERR_FILENO, F_DUPFD, 200);
        ASSERT_GE(leaked, 200);
        tvtest::EnvVar fd("GWTEST_FD", std::to_string(leaked));
        const std::string odd = dir.write("a b;$(false)'.def", gwtest::siteAndCell);
        CvGatewayHandler handler(makeImp(odd.c_str()));
        EXPECT_EQ(handler.gateway().nPackages(), 2);
        ::close(leaked);
    }
}

TEST(GatewayHandler, FailedLoadEmptiesThePackagesAndReports) {
    OnPath scripts(SCRIPTS_DIR);
    tvtest::ScratchDir dir;
    const std::string definition = gwtest::writeSiteAndCell(dir);
    ASSERT_EQ(::unlink(dir.file("sites.txt").c_str()), 0);
    CvGatewayHandler handler(makeImp(definition.c_str()));
    const std::string why = gwtest::why([&handler] { handler.load(); });
    EXPECT_EQ(why.rfind("Error opening file: " + dir.file("sites.txt"), 0), 0u) << why;
    EXPECT_EQ(handler.gateway().nObjects(), 0);
    EXPECT_EQ(handler.gateway().findPackage("Cell")->numDataSegments(), 0);

    // The emptied gateway loads again once the file is back.
    dir.write("sites.txt", "7\tNorth\n8\tSouth\n");
    handler.load();
    EXPECT_EQ(cellSites(handler.gateway()), "North North - South ");
}

TEST(GatewayHandler, ASecondLoadReplaces) {
    OnPath scripts(SCRIPTS_DIR);
    tvtest::ScratchDir dir;
    const std::string definition = gwtest::writeSiteAndCell(dir);
    CvGatewayHandler handler(makeImp(definition.c_str()));
    handler.load();
    dir.write("sites.txt", "7\tSeven\n8\tSouth\n");
    handler.load();
    EXPECT_EQ(handler.gateway().findPackage("Site")->nFilterables(), 2);
    EXPECT_EQ(handler.gateway().findPackage("Cell")->nFilterables(), 4);
    EXPECT_EQ(cellSites(handler.gateway()), "Seven Seven - South ");
}

// A translator that does not end: after the limit a clear error, and the child is gone.
// Meanwhile another translation is not held up.
TEST(GatewayHandler, TranslatorBoundedAndNotHoldingUpOthers) {
    tvtest::ScratchDir dir;
    const std::string good = gwtest::writeSiteAndCell(dir);
    const std::string hung = dir.write("hung.def", "x");
    tvtest::ScratchDir bin;
    writeExecutable(bin.file("xmldef"), "#!/bin/sh\ncase \"$1\" in *hung.def)\n"
                                        "  echo $$ > \"$1.pid\"; exec sleep 60;;\nesac\n"
                                        "cat \"$1\"\n");
    OnPath stand(bin.str());
    auto childPid = [&hung] {
        return std::atoi(tvtest::readText(hung + ".pid").c_str());
    };
    {
        CvGatewayHandlerImp::translationLimit(std::chrono::milliseconds(300));
        const std::string why = gwtest::why([&hung] { CvGatewayHandler h(makeImp(hung.c_str())); });
        CvGatewayHandlerImp::translationLimit(std::chrono::seconds(120));
        EXPECT_EQ(why, "unable to translate gateway file to XML: " + hung +
                           " (no answer within 0.3 seconds)");
        const int pid = childPid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
    ::unlink((hung + ".pid").c_str());
    std::string hungWhy;
    std::thread waiting([&] { hungWhy = gwtest::why([&] { CvGatewayHandler h(makeImp(hung.c_str())); }); });
    ASSERT_TRUE(tvtest::eventually([&] { return childPid() > 0; }, tvtest::kBoundMillis));
    CvGatewayHandler other(makeImp(good.c_str()));
    EXPECT_EQ(other.gateway().nPackages(), 2);
    EXPECT_EQ(::kill(childPid(), 0), 0);  // still translating
    ::kill(childPid(), SIGKILL);
    waiting.join();
    EXPECT_EQ(hungWhy, "xmldef translation returned no data for: " + hung);
}

TEST(GatewayHandler, ThreadsUpdatingOneHandler) {
    OnPath scripts(SCRIPTS_DIR);
    tvtest::ScratchDir dir;
    const std::string definition = gwtest::writeSiteAndCell(dir);
    CvGatewayHandler handler(makeImp(definition.c_str()));
    handler.load();
    CvPackage* sites = handler.gateway().findPackage("Site");
    CvPackage* cells = handler.gateway().findPackage("Cell");
    auto updates = [](CvGatewayHandler h, CvPackage* p) {
        for (int i = 0; i < 40; ++i) h.updatePackage(p);
    };
    std::thread a(updates, handler, sites);
    std::thread b(updates, handler, cells);
    RWOrdered both;
    both.append(sites);
    both.append(cells);
    for (int i = 0; i < 20; ++i) handler.updatePackages(both);
    a.join();
    b.join();
    EXPECT_EQ(sites->nFilterables(), 2);
    EXPECT_EQ(cells->nFilterables(), 4);
    EXPECT_EQ(cellSites(handler.gateway()), "North North - South ");
    // Reused objects take the ids of their new cells.
    dir.write("Cell", "6\t8\tF\n5\t7\tE\n");
    handler.updatePackage(cells);
    EXPECT_EQ(cellSites(handler.gateway()), "South North ");
    for (CvObjectBody* o : cells->objects().objects())
        EXPECT_EQ(o->idValue(), RWEString(cells->column("Id")->segment(o->rowRef().segment)
                                              ->intValue(o->rowRef().row)));
}

TEST(GatewayHandler, CountedSharing) {
    CvGatewayHandlerImp* imp = makeImp(nullptr);
    CvGatewayHandler first(imp);
    {
        CvGatewayHandler second(first);
        CvGatewayHandler third;
        third = second;
        EXPECT_EQ(imp->references(), 3);
        third = first;
        EXPECT_EQ(imp->references(), 3);
        third = CvGatewayHandler();
        EXPECT_EQ(imp->references(), 2);
    }
    EXPECT_EQ(imp->references(), 1);
    first = first;
    EXPECT_EQ(imp->references(), 1);
}

TEST(GatewayHandle, SharesOneGateway) {
    auto* gateway = new CvGateway;
    CvGatewayHandle first(gateway);
    CvPackage* p = first.addPackage("P");
    p->addAttributeColumn("Id", INT);
    {
        CvGatewayHandle second(first);
        EXPECT_EQ(second.gateway(), gateway);
        EXPECT_EQ(second.findPackage("P"), p);
        EXPECT_EQ(second.package(0), p);
        EXPECT_EQ(second.nPackages(), 1);
        EXPECT_EQ(gateway->references(), 2);
    }
    EXPECT_EQ(gateway->references(), 1);
    first.removePackage(p);
    EXPECT_EQ(first.nPackages(), 0);
    first.addPackage(p);
    EXPECT_EQ(gwtest::why([&first] { first.package(1); }), "Package index out of range");
    EXPECT_EQ(gwtest::why([] { CvGatewayHandle().nObjects(); }), "Empty gateway handle");
    EXPECT_FALSE(CvGatewayHandle(nullptr).isValid());
    // The last handle destroys the gateway with its packages (the sanitizers check).
}

}  // namespace
