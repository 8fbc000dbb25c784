// The data gateway over the real old model: packages from a -dg form file, ids, the
// stack and throws with their trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loader/datagateway.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modelgateway.h"
#include "sysutil/erroraction.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

namespace {

struct Fixture {
    tvtest::SinkCapture log;
    ActionOnError rules{&log};
    std::ostringstream out;
    DataGateway dg{log, rules, out};
    tvtest::ScratchDir dir;

    int build(const std::string& text) {
        const std::string path = dir.file("dataGateway.txt");
        std::ofstream(path) << text;
        return dg.buildGatewayStructure(path.c_str());
    }
};

std::vector<std::string> fields(ModelFactory* p) {
    std::vector<std::string> out;
    for (size_t i = 0; i < p->entries(); ++i) {
        AttributeDef* d = (*p)[i];
        std::string kind = d->type() == ATT_TYPE_INT        ? "INT"
                           : d->type() == ATT_TYPE_STRING   ? "STRING"
                           : d->type() == ATT_TYPE_RELATION ? "RELATION"
                                                            : "other";
        out.push_back(std::string(d->name().data()) + ":" + kind);
    }
    return out;
}

void setValue(ModelDictionary* o, const char* name, const std::string& value) {
    AttributeDef* def = o->factory()->findAttributeDef(name);
    ASSERT_NE(def, nullptr);
    Attribute* a = o->fetch(def);
    ASSERT_NE(a, nullptr);
    a->stringVal(*def, value.c_str());
}

}  // namespace

TEST(DataGateway, PackagesBecomeTypesFromTheirTemplates) {
    Fixture f;
    ASSERT_EQ(f.build("(package X 3)\n(package S 2 STRING)\n(package Z 0)\n"
                      "(package Q 1 (package P 2 INT))\n(other 1 2)\n"),
              1);
    struct Case {
        const char* type;
        std::vector<std::string> fields;
    } cases[] = {
        {"X", {"Id:INT", "f0:STRING", "f1:INT", "f2:INT", "f3:INT"}},
        {"S", {"Id:INT", "f0:STRING", "f1:STRING", "f2:STRING"}},
        {"Z", {"Id:INT", "f0:STRING"}},
        {"Q", {"Id:INT", "f0:STRING", "f1:INT"}},
        {"P", {"Id:INT", "f0:STRING", "f1:INT", "f2:INT", "Q:RELATION"}},
    };
    for (const auto& c : cases) {
        ModelFactory* p = f.dg.findModelFactory(c.type);
        ASSERT_NE(p, nullptr) << c.type;
        EXPECT_EQ(fields(p), c.fields) << c.type;
        EXPECT_EQ(p->factoryType(), ATTRIBUTE_FACTORY_PACKAGE);
    }
    EXPECT_EQ(f.dg.findModelFactory("other"), nullptr);
    EXPECT_EQ(f.dg.findModelFactory(nullptr), nullptr);
    // The enclosing type sees the nested one through the reverse "Ps".
    EXPECT_NE(f.dg.findModelFactory("Q")->findRelationDef("Ps"), nullptr);
    EXPECT_EQ(DataGateway::templateText("P", 1, DataGatewayControl::STRING_FIELDS, "Q"),
              "P\n{\n  INT   Id  NOREAD\n STRING f0\n  STRING  f1\n  RELATION  Q Q REVERSE Ps\n}\n");
}

TEST(DataGateway, BadDefinitionFilesAreReported) {
    Fixture f;
    const std::string missing = f.dir.file("absent.txt");
    EXPECT_EQ(f.dg.buildGatewayStructure(missing.c_str()), 0);
    EXPECT_EQ(f.log.all(), "Error! Unable to read data gateway (-dg) file: " + missing + "\n");

    Fixture g;
    EXPECT_EQ(g.build("(package A 1)\n(package B)\n(package C 1)\n"), 0);
    const std::string all = g.log.all();
    EXPECT_EQ(all.rfind("Error! Bad format for data gateway definition entry in " +
                            g.dir.file("dataGateway.txt") + ":\n  (package B",
                        0),
              0u)
        << all;
    EXPECT_NE(g.dg.findModelFactory("A"), nullptr);
    EXPECT_EQ(g.dg.findModelFactory("C"), nullptr);  // stops at the bad entry

    Fixture h;
    EXPECT_EQ(h.build("(package A 1"), 0);  // unterminated
    // Names that would break the template and counts that are no field counts.
    for (const char* bad : {"(package \"A {\" 1)", "(package \"A B\" 1)", "(package A -1)", "(package A x)",
                            "(package A 99999)", "(package \"\" 1)"}) {
        Fixture k;
        EXPECT_EQ(k.build(bad), 0) << bad;
        EXPECT_EQ(k.log.all().rfind("Error! Bad format for data gateway definition entry in ", 0), 0u) << bad;
        EXPECT_EQ(k.dg.gateway().attributeFactoryCount(), 0) << bad;
    }
}

TEST(DataGateway, FileWithoutPackagesIsRefusedAndUnknownEntriesNamed) {
    struct Case {
        const char* text;
        int result;
        std::vector<std::string> unknown;  // entries warned about, in order
    } cases[] = {
        {"(dataGateway (package Cell 4 STRING))\n", 0, {"dataGateway"}},
        {"(pakage Cell 4 STRING)\n", 0, {"pakage"}},
        {"", 0, {}},
        {"(pakage X 1)\n(package Cell 4)\n", 1, {"pakage"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_EQ(f.build(c.text), c.result) << c.text;
        const std::string file = f.dir.file("dataGateway.txt");
        std::vector<std::string> expected;
        for (const std::string& name : c.unknown)
            expected.push_back("Warning! Unknown entry <" + name + "> in data gateway definition file " + file +
                               " ignored.\n");
        if (!c.result) expected.push_back("Error! No package declared in data gateway definition file " + file + "\n");
        EXPECT_EQ(f.log.messages, expected) << c.text;
        EXPECT_EQ(f.dg.findModelFactory("Cell") != nullptr, c.result == 1) << c.text;
    }
}

TEST(DataGateway, IdsGrowOverTypesAndSectionsAndSortAsText) {
    Fixture f;
    ASSERT_EQ(f.build("(package A 1)\n(package B 1 STRING)\n"), 1);
    ModelFactory* a = f.dg.findModelFactory("A");
    ModelFactory* b = f.dg.findModelFactory("B");
    const std::uint64_t base = DataGateway::nextObjectId();
    ModelDictionary* first = f.dg.createDictionary(a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->idValueText().data()), std::to_string(base));
    // Value attributes start null.
    EXPECT_TRUE(first->const_fetch(a->findAttributeDef("f1"))->isNull());
    EXPECT_EQ(std::string(f.dg.createDictionary(b)->idValueText().data()), std::to_string(base + 1));
    f.dg.emptyGateway();  // a new section: ids go on
    RWOrdered made;
    f.dg.bulkCreateDictionary(made, 11, a);
    ASSERT_EQ(made.entries(), 11u);
    EXPECT_EQ(std::string(static_cast<ModelDictionary*>(made[0])->idValueText().data()),
              std::to_string(base + 2));
    f.dg.glueDictionaries();
    std::vector<std::string> order;
    for (AttributeDictionary* o : a->objects()) order.emplace_back(o->idValueText().data());
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(order, sorted);  // text order: "10" before "2"
    if (base == 0) {
        EXPECT_EQ(order.front(), "10");
    }

    // No type: nothing made, the name in the message.
    f.log.messages.clear();
    EXPECT_EQ(f.dg.createDictionary(nullptr, "Nope"), nullptr);
    EXPECT_EQ(f.log.all(), "Error! Object type not defined in data gateway: <Nope>\n");
}

TEST(DataGateway, StackRefusesToPopTheLastObject) {
    Fixture f;
    ASSERT_EQ(f.build("(package A 1)\n"), 1);
    ModelFactory* a = f.dg.findModelFactory("A");
    EXPECT_TRUE(f.dg.stackNotPopable());
    EXPECT_EQ(f.dg.topOfStack(), nullptr);
    ModelDictionary* x = f.dg.createDictionary(a);
    ModelDictionary* y = f.dg.createDictionary(a);
    f.dg.push(x);
    EXPECT_TRUE(f.dg.stackNotPopable());  // a single object stays
    f.dg.push(y);
    EXPECT_FALSE(f.dg.stackNotPopable());
    EXPECT_EQ(f.dg.topOfStack(), y);
    EXPECT_EQ(f.dg.pop(), y);
    EXPECT_TRUE(f.dg.stackNotPopable());
    f.dg.emptyGateway();
    EXPECT_EQ(f.dg.topOfStack(), nullptr);
    EXPECT_EQ(a->heldObjects(), 0);
}

TEST(DataGateway, ThrowRemovesDependentsChildrenFirst) {
    ::setenv("TRACETHROWACTION", "1", 1);
    Fixture f;
    ASSERT_EQ(f.build("(package Q 0 (package P 1 STRING (package R 0)))\n"), 1);
    ModelFactory* q = f.dg.findModelFactory("Q");
    ModelFactory* p = f.dg.findModelFactory("P");
    ModelFactory* r = f.dg.findModelFactory("R");

    ModelDictionary* q1 = f.dg.createDictionary(q);
    ModelDictionary* q2 = f.dg.createDictionary(q);
    ModelDictionary* p1 = f.dg.createDictionary(p);
    ModelDictionary* p2 = f.dg.createDictionary(p);
    ModelDictionary* pOther = f.dg.createDictionary(p);
    ModelDictionary* r1 = f.dg.createDictionary(r);
    const std::string q1id = q1->idValueText().data();
    const std::string p1id = p1->idValueText().data();
    const std::string r1id = r1->idValueText().data();
    setValue(p1, "Q", q1id);
    setValue(p2, "Q", q1id);
    setValue(pOther, "Q", q2->idValueText().data());
    setValue(r1, "P", p1id);

    f.dg.push(q2);
    f.dg.push(q1);
    f.log.messages.clear();
    f.dg.throwTopOfStack();
    EXPECT_EQ(q->heldObjects(), 1);
    EXPECT_EQ(p->heldObjects(), 1);
    EXPECT_EQ(r->heldObjects(), 0);
    EXPECT_EQ(f.dg.topOfStack(), q2);

    // Children first, one bar per level.
    ASSERT_EQ(f.log.messages.size(), 4u) << f.log.all();
    EXPECT_EQ(f.log.messages[0].rfind("THROW ||| R:\t" + r1id + "\t", 0), 0u) << f.log.messages[0];
    EXPECT_EQ(f.log.messages[1].rfind("THROW || P:\t" + p1id + "\t", 0), 0u) << f.log.messages[1];
    EXPECT_EQ(f.log.messages[2].rfind("THROW || P:\t", 0), 0u) << f.log.messages[2];
    EXPECT_EQ(f.log.messages[3].rfind("THROW | Q:\t" + q1id + "\t", 0), 0u) << f.log.messages[3];

    f.dg.throwTopOfStack();
    EXPECT_EQ(q->heldObjects(), 0);
    EXPECT_EQ(p->heldObjects(), 0);
    f.log.messages.clear();
    f.dg.throwTopOfStack();
    EXPECT_EQ(f.log.all(),
              "ISO: Error. No objects left to throw from stack. Correct in ParserState.txt or dataGateway.txt\n");
}

TEST(DataGateway, ThrowEndsOnRelationCycles) {
    Fixture f;
    ASSERT_EQ(f.build("(package Q 0)\n"), 1);
    ModelFactory* s = f.dg.createFactory("S", 0, DataGatewayControl::INT_FIELDS, "S");
    ASSERT_NE(s, nullptr);
    f.dg.gateway().warmStart();
    ModelDictionary* a = f.dg.createDictionary(s);
    ModelDictionary* b = f.dg.createDictionary(s);
    ModelDictionary* c = f.dg.createDictionary(s);
    setValue(a, "S", b->idValueText().data());
    setValue(b, "S", a->idValueText().data());
    setValue(c, "S", c->idValueText().data());
    f.dg.push(c);
    f.dg.push(a);
    f.dg.throwTopOfStack();
    EXPECT_EQ(s->heldObjects(), 1);
    f.dg.throwTopOfStack();
    EXPECT_EQ(s->heldObjects(), 0);
}
