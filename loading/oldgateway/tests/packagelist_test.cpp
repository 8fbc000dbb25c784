// The package list: template files with includes, groups and conditions; repository,
// filter, label and replay files; template output that reads back.
#include <gtest/gtest.h>

#include <sstream>

#include "gatewaytest.h"
#include "oldgateway/attributefactorylist.h"
#include "oldgateway/filterlabel.h"
#include "sysutil/formfile.h"
#include "testing/scratch.h"

namespace {

using Recorded = gwtest::RecordedStatus;

class PackageList : public ::testing::Test {
  protected:
    tvtest::ScratchDir dir;
    std::ostringstream errors;
    AttributeFactoryList list{errors};
    Recorded recorded;

    int readTemplate(const std::string& text, const char* name = "t.tpl") {
        dir.write(name, text);
        return list.readTemplateFile(name, dir.str().c_str());
    }
    std::vector<std::string> names(const AttributeFactory& p) {
        std::vector<std::string> out;
        for (size_t i = 0; i < p.entries(); ++i) out.emplace_back(p[i]->name().data());
        return out;
    }
    std::string lastText() const { return Recorded::seen.empty() ? "" : Recorded::seen.back().text; }
};

TEST_F(PackageList, GroupsExpandIntoThePackagesThatUseThemInDefinitionOrder) {
    ASSERT_EQ(readTemplate("# the shared columns\n"
                           "GROUP g TRANSIENT\n{\n  INT a\n  FLOAT b\n}\n"
                           "PACKAGE p {\n  STRING Id\n  GROUP g\n  INT c\n}\n"
                           "CONDITION\n\"c > 1;;\"\nREPLAY_CONDITION \"c > 2\"\n"
                           "PACKAGE q { STRING Id GROUP g PERSISTENT }\n"),
              1)
        << list.errorText();
    ASSERT_EQ(list.entries(), 3u);
    AttributeFactory* p = list.findByName("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->factoryType(), ATTRIBUTE_FACTORY_PACKAGE);
    EXPECT_EQ(list.findByName("g")->factoryType(), ATTRIBUTE_FACTORY_GROUP);
    EXPECT_EQ(names(*p), (std::vector<std::string>{"Id", "a", "b", "c"}));
    EXPECT_EQ(p->condition(), RWEString("c > 1"));
    EXPECT_EQ(p->replayCondition(), RWEString("c > 2"));
    EXPECT_EQ((*p)[1]->group(), list.findByName("g"));
    EXPECT_EQ(p->includedGroups().size(), 1u);
    EXPECT_TRUE((*p)[1]->transient());
    AttributeFactory* q = list.findByName("q");
    ASSERT_EQ(names(*q), (std::vector<std::string>{"Id", "a", "b"}));
    EXPECT_FALSE((*q)[1]->transient());
    EXPECT_TRUE(Recorded::seen.empty());

    // Written back: the group first and once, one GROUP line per run of its members.
    std::ostringstream out;
    list.writeTemplateDefinitions(out, 0);
    const std::string text = out.str();
    EXPECT_EQ(text.find("GROUP g\n"), text.find("GROUP g"));
    EXPECT_LT(text.find("GROUP g\n"), text.find("PACKAGE p"));
    EXPECT_NE(text.find("PACKAGE p\n{\n  STRING\tId\n  GROUP\tg\n  INT\tc\n}\n"), std::string::npos) << text;
    AttributeFactoryList back(errors);
    dir.write("back.tpl", text);
    ASSERT_EQ(back.readTemplateFile("back.tpl", dir.str().c_str()), 1) << back.errorText();
    ASSERT_EQ(back.entries(), 3u);
    EXPECT_EQ(names(*back.findByName("p")), names(*p));

    list.rationalise();
    EXPECT_EQ(list.entries(), 2u);
    EXPECT_EQ(list.findByName("g"), nullptr);
}

TEST_F(PackageList, FileProblemsEndTheReadWithTheTemplateMessage) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"PACKAGE p { GROUP g }\nGROUP g { INT a }\n",
         "Problem reading template file, t.tpl. AttributeFactory definitions are not in the correct order.g should be "
         "defined before p."},
        {"PACKAGE p { GROUP nope }\n", "Problem reading template file, t.tpl. Cannot expand GROUP 'nope'."},
        {"GROUP p { INT a }\nPACKAGE q { GROUP q }\n", "Problem reading template file, t.tpl. Recursive GROUP 'q'."},
        {"  #include \"t.tpl\"\nPACKAGE p { INT a }\n",
         "Problem reading template file, t.tpl. Unable to open included file 't.tpl'."},
        {"#include\n", "Problem reading template file, t.tpl. Missing file name in include directive."},
        {"#include missing.tpl\n", "Problem reading template file, t.tpl. Unable to open included file 'missing.tpl'."},
    };
    for (const auto& c : cases) {
        Recorded::seen.clear();
        AttributeFactoryList fresh(errors);
        dir.write("t.tpl", c.text);
        EXPECT_EQ(fresh.readTemplateFile("t.tpl", dir.str().c_str()), 0) << c.text;
        ASSERT_EQ(Recorded::seen.size(), 1u) << c.text;
        EXPECT_EQ(Recorded::seen[0].text, c.message);
        EXPECT_EQ(Recorded::seen[0].place, "AttributeFactoryList::readTemplateFile");
    }
    EXPECT_EQ(list.readTemplateFile("none.tpl", dir.str().c_str()), 0);
    EXPECT_EQ(lastText(), "Problem reading template file, none.tpl. not a valid file");
}

TEST_F(PackageList, IncludesCommentsAndUnfinishedPackages) {
    dir.write("a.tpl", "# only a comment\n");
    dir.write("b.tpl", "#include a.tpl\nGROUP g { INT x }\n");
    // Two includes of one file are no cycle; a nested cycle is refused.
    EXPECT_EQ(readTemplate("#include a.tpl\n#include \"b.tpl\"\n   #include a.tpl\nPACKAGE p { GROUP g }\n"), 1)
        << list.errorText();
    EXPECT_EQ(names(*list.findByName("p")), (std::vector<std::string>{"x"}));

    AttributeFactoryList only(errors);
    EXPECT_EQ(only.readTemplateFile("a.tpl", dir.str().c_str()), 1);
    EXPECT_EQ(only.entries(), 0u);
    AttributeFactoryList open(errors);
    dir.write("open.tpl", "PACKAGE p INT a\nPACKAGE q { INT b }\n");
    EXPECT_EQ(open.readTemplateFile("open.tpl", dir.str().c_str()), 1);
    EXPECT_EQ(open.entries(), 1u);  // p's text runs to q's closing brace
    dir.write("c1.tpl", "#include c2.tpl\n");
    dir.write("c2.tpl", "#include c1.tpl\n");
    AttributeFactoryList cyc(errors);
    EXPECT_EQ(cyc.readTemplateFile("c1.tpl", dir.str().c_str()), 0);
    EXPECT_EQ(cyc.errorText(), RWEString("Unable to open included file 'c2.tpl'."));
}

TEST_F(PackageList, OverlongLinesFailTheFileNamingTheLine) {
    EXPECT_EQ(readTemplate("PACKAGE p { INT a }\n#" + std::string(9000, 'x') + "\n"), 0);
    EXPECT_NE(std::string(list.errorText().data()).find("line 2 of "), std::string::npos) << list.errorText();
    EXPECT_EQ(readTemplate("PACKAGE p { INT a }\n#" + std::string(8190, 'x') + "\n"), 1);
}

TEST_F(PackageList, RepositoryEntriesWithTheirOptionalWords) {
    ASSERT_EQ(readTemplate("PACKAGE p { STRING Id }\nPACKAGE q { STRING Id }\nPACKAGE r { STRING Id }\n"), 1);
    dir.write("data.txt", "");
    dir.write("repo", "p ASCII data.txt REPLAY_ONLY PRELOADACTIONS pre.sql\n"
                      "q ascii data.txt\n"
                      "nope ASCII\n"
                      "r NO_READ x POSTLOADACTIONS\n");
    list.defDirectory(dir.str().c_str());
    EXPECT_EQ(list.readRepositoryFile("repo", nullptr), 1);
    AttributeFactory* p = list.findByName("p");
    ASSERT_EQ(p->repositoryDefinitionCount(), 1);
    EXPECT_EQ(p->repositoryDefinition(0)->type(), REPOSITORY_ASCII);
    EXPECT_EQ(p->repositoryDefinition(0)->replayOnly(), 1);
    EXPECT_EQ(p->repositoryDefinition(0)->path(), RWEString((dir.str() + "/data.txt").c_str()));
    EXPECT_EQ(p->preLoadActionFile(), RWEString("pre.sql"));
    EXPECT_EQ(list.findByName("q")->repositoryDefinitionCount(), 0);
    EXPECT_EQ(list.findByName("r")->repositoryDefinitionCount(), 1);
    std::vector<std::string> texts;
    for (const auto& r : Recorded::seen) texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Package : q Repository : ascii is not a supported type ",
                         "Can't find Package Name = nope",
                         "Package : r. No POSTLOADACTIONS file defined after POSTLOADACTIONS token.\n"}));

    dir.write("repo2", "p ASCII missing.txt\n");
    EXPECT_EQ(list.readRepositoryFile("repo2", nullptr), 1);
    EXPECT_EQ(lastText(), "Cannot find path to Repository missing.txt for Package p");
}

TEST_F(PackageList, FiltersAndLabelsFromTheirFiles) {
    ASSERT_EQ(readTemplate("PACKAGE p { STRING Id INT a INT b }\n"), 1);
    dir.write("filters", "f p [a > 1]\nf p [b > 1]\ng p []\nh nope [a]\nbad p [nosuch > 1]\nn p [(a > 1) and (b[0] > 0)]\n");
    EXPECT_EQ(list.readFilterFile("filters", nullptr), 1);
    AttributeFactory* p = list.findByName("p");
    ASSERT_NE(p->findFilterDefinition("f"), nullptr);
    EXPECT_EQ(p->findFilterDefinition("f")->filter(), RWEString("a > 1"));
    EXPECT_EQ(p->findFilterDefinition("bad"), nullptr);
    std::vector<std::string> texts;
    for (const auto& r : Recorded::seen) texts.push_back(r.text);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Package : p Filter : f : is not a unique name ");
    EXPECT_EQ(texts[1], "Can't find filter string for FilterName = g  Package p");
    EXPECT_EQ(texts[2], "Can't find Package Name = nope");

    Recorded::seen.clear();
    dir.write("labels", "L p [(a) : (a + b)   ]\nL p [(a) (a + b)]\nM p []\nL p [(b)]\n");
    EXPECT_EQ(list.readLabelFile("labels", nullptr), 1);
    ASSERT_NE(p->findLabelDefinition("L"), nullptr);
    EXPECT_EQ(p->findLabelDefinition("L")->asString(), RWEString("(a) : (a + b)"));
    EXPECT_EQ(p->findLabelDefinition("L")->readOnly(), 1);
    // Only an equal label is refused: one of the same name with other parts is held too.
    EXPECT_EQ(p->labelDefinitions().entries(), 2u);
    ASSERT_EQ(Recorded::seen.size(), 2u);
    EXPECT_EQ(Recorded::seen[0].text, "Package : p Label  : L : is not a unique name ");
    EXPECT_EQ(Recorded::seen[1].text, "Can't find Labels string for LabelName = M  Package p");
    EXPECT_EQ(Recorded::seen[1].place, "AttributeFactoryList::getLabelDefinitions");

    EXPECT_EQ(list.readLabelFile("nolabels", nullptr), 0);
    EXPECT_EQ(lastText(), "Problem reading Label Definition  file, nolabels. not a valid file");
}

TEST_F(PackageList, ReplayFilesGiveEachPackageItsEntryOnce) {
    ASSERT_EQ(readTemplate("PACKAGE p { STRING Id }\n"), 1);
    dir.write("r1", "(REPLAY_CONFIGURATION (REPLAY_GATEWAY one) (PACKAGE p) (PACKAGE zz) (PACKAGE))\n");
    dir.write("r2", "(REPLAY_CONFIGURATION (REPLAY_GATEWAY two) (PACKAGE p))\n");
    dir.write("r3", "(OTHER (PACKAGE p))\n");
    EXPECT_EQ(list.readReplayFile("r1", nullptr), 1);
    EXPECT_EQ(list.readReplayFile("r2", nullptr), 1);
    EXPECT_EQ(list.readReplayFile("r3", nullptr), 1);
    EXPECT_EQ(list.replayGateway(), RWEString("two"));
    const FormFileEntry* entry = list.findByName("p")->replayEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name(), RWCString("REPLAY_CONFIGURATION"));
    std::vector<std::string> texts;
    for (const auto& r : Recorded::seen) {
        texts.push_back(r.text);
        EXPECT_EQ(r.code, Status::WARNING);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Unknown package \"zz\" specified in replay configuration file r1",
                         "No package name specified in replay configuration file r1",
                         "Ignoring duplicate package \"p\" in replay configuration file r2",
                         "Replay Configuration File does not have a top level REPLAY_CONFIGURATION entry - r3"}));
}

TEST_F(PackageList, LookupsByDerivationAndPattern) {
    ASSERT_EQ(readTemplate("GROUP base { INT a }\nGROUP mid { GROUP base }\nPACKAGE p { GROUP mid }\n"
                           "PACKAGE p2 { GROUP base }\n"),
              1)
        << list.errorText();
    EXPECT_EQ(list.findByName("base", 1), list.findByName("base"));
    RWOrdered derived;
    EXPECT_EQ(list.findAllDerivedFrom("base", derived, -1), 1);
    std::vector<std::string> found;
    for (size_t i = 0; i < derived.entries(); ++i) found.emplace_back(static_cast<AttributeFactory*>(derived[i])->name().data());
    EXPECT_EQ(found, (std::vector<std::string>{"base", "mid", "p2"}));
    EXPECT_EQ(list.findAllDerivedFrom("nothing", derived, -1), 0);
    EXPECT_EQ(derived.entries(), 3u);
    EXPECT_EQ(list.findAllDerivedFrom("base", derived, 0), 1);
    EXPECT_EQ(derived.entries(), 1u);
    EXPECT_EQ(list.findByName("mid", 1), list.findByName("mid"));
    derived.clear();
    auto matched = list.findMatchingFactories("p.*");
    EXPECT_EQ(matched.size(), 2u);
    EXPECT_TRUE(list.findMatchingFactories("[").empty());

    AttributeFactoryList copy(list);
    ASSERT_EQ(copy.entries(), list.entries());
    EXPECT_NE(copy.findByName("p"), list.findByName("p"));
    auto* again = new AttributeFactory();
    copy.addFactory(again);  // an empty name is not held yet
    EXPECT_EQ(copy.entries(), list.entries() + 1);
}

}  // namespace
