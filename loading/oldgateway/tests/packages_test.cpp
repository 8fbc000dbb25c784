// Packages and their objects: full reads and writes of data files, ids, the update modes,
// suppression keys over the child bus, and objects seen by the expression engine.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "formula/expression.h"
#include "formula/traversal.h"
#include "gatewaytest.h"
#include "kitext/exception.h"
#include "oldgateway/attdictionary.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributefactory.h"
#include "sysutil/bus.h"
#include "sysutil/errorhandler.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {

using gwtest::ids;
using gwtest::makePackage;

std::vector<std::string> ids(const DictionaryList& list) {
    std::vector<std::string> out;
    for (const DictionaryRef& o : list) out.emplace_back(o->idValueText().data());
    return out;
}

int removed(AttributeFactory*, AttributeDictionary* o, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(o->idValueText().data());
    return 0;
}

class Packages : public ::testing::Test {
  protected:
    tvtest::ScratchDir dir;
    std::ostringstream errors;
    std::unique_ptr<AttributeFactory> p = makePackage("p { INT Id STRING s INT a }", errors);
    // Named objects for the update modes.
    std::unique_ptr<AttributeFactory> n = makePackage("n { STRING Id STRING s INT a }", errors);

    std::string file(const std::string& text) { return dir.write("p.dat", text); }
    void markAll() {
        for (AttributeDictionary* o : p->objects()) o->setCreated(true);
    }
};

TEST_F(Packages, DataFileReadsIntoObjectsAndWritesBackTheSameBytes) {
    const std::string text = "1\tx\t41\n2\ty\t5\n";
    p->readDataFile(file(text));
    ASSERT_EQ(ids(*p), (std::vector<std::string>{"1", "2"}));
    AttributeDictionary* one = p->findById("1");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->attribute("s")->valueAsString(), RWEString("x"));
    EXPECT_EQ(one->attribute("a")->getInt(), 41);

    // Objects neither created nor updated write nothing: the writer stops at the first.
    const std::string out = dir.file("out.dat");
    p->writeDataFile(out);
    EXPECT_EQ(tvtest::readText(out), "");
    markAll();
    p->writeDataFile(out);
    EXPECT_EQ(tvtest::readText(out), text);
}

TEST_F(Packages, BadLinesAreRefusedAndIdsAreMadeForEmptyIdFields) {
    p->readDataFile(file("1\tx\n\tm\t1\n\tn\t2\n"));
    EXPECT_EQ(ids(*p), (std::vector<std::string>{"000000000", "000000001"}));
    EXPECT_NE(errors.str().find("Attribute value at column 3 (a) has unexpected null value."),
              std::string::npos);
    EXPECT_NE(errors.str().find("Unable to create instance of Attribute Dictionary : \n"),
              std::string::npos);
}

// An id outside the id's permitted values is stored as the first of them: the object is
// held under the value it keeps (and writes), so a second such object is a duplicate.
TEST_F(Packages, IdsAreHeldUnderTheValueTheyKeep) {
    auto e = makePackage("e { STRING Id ENUM a b INT n }", errors);
    e->readDataFile(file("\t1\n\t2\nb\t3\n"));
    EXPECT_EQ(ids(*e), (std::vector<std::string>{"a", "b"}));
    ASSERT_NE(e->findById("a"), nullptr);
    EXPECT_EQ(e->findById("a")->attribute("n")->getInt(), 1);
    EXPECT_NE(errors.str().find("Id Attribute values must be unique"), std::string::npos);
    DictionaryRef made(e->create(*e, RWEString("zz")));
    EXPECT_EQ(made->idValueText(), RWEString("a"));
    EXPECT_EQ(made->attribute("Id")->valueAsString(), RWEString("a"));
}

TEST_F(Packages, DuplicateIdsAreRefused) {
    p->readDataFile(file("1\tx\t1\n1\ty\t2\n"));
    EXPECT_EQ(ids(*p), (std::vector<std::string>{"1"}));
    EXPECT_EQ(p->findById("1")->attribute("s")->valueAsString(), RWEString("x"));
    EXPECT_NE(errors.str().find("Id Attribute values must be unique"), std::string::npos);
    {
        gwtest::Switch quiet("CV_IGNORE_DUPLICATES", "1");
        std::ostringstream quietErrors;
        auto q = makePackage("q { INT Id }", quietErrors);
        RWEString line("7");
        DictionaryRef a(q->create(*q, line));
        DictionaryRef b(q->create(*q, line));
        EXPECT_EQ(q->insert(a.get()), 1);
        EXPECT_EQ(q->insert(b.get()), 0);
        EXPECT_EQ(quietErrors.str(), "");
    }
}

TEST_F(Packages, RefusedRowsShowNoPassword) {
    auto q = makePackage("q { STRING Id STRING Password STRING note }", errors);
    q->readDataFile(file("1\ts3cretPw\tfirst\n1\ts3cretPw\tsecond\n2\t\tthird\n2\t\tfourth\n"));
    const std::string reported = errors.str();
    EXPECT_EQ(reported.find("s3cretPw"), std::string::npos) << reported;
    EXPECT_NE(reported.find("  Password: ******\n  note: second\n"), std::string::npos) << reported;
    EXPECT_NE(reported.find("  Password: \n  note: fourth\n"), std::string::npos) << reported;
}

TEST_F(Packages, SortedListShowsABatchOnlyAfterTheBuildEnds) {
    for (const char* id : {"b", "d"}) n->create(RWEString(id));
    n->endOfDictionaryBuild();
    for (const char* id : {"c", "a"}) n->create(RWEString(id));
    EXPECT_EQ(n->nFilterables(), 2);
    EXPECT_NE(n->findById("a"), nullptr);
    n->endOfDictionaryBuild();
    EXPECT_EQ(ids(*n), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(Packages, ABatchIsSortedByTheWholeIdAsBytes) {
    // Ids alike in their first eight bytes, prefixes of each other, numbers of several
    // lengths and bytes above 0x7f, made in no order; the reference is the ids sorted as
    // byte strings.
    std::vector<std::string> made{"abcdefgh2", "10", "abcdefgh", "9", "abcdefgh10", "1",
                                  "\xc3\xa9t\xc3\xa9", "abcdefgh1", "100", "abcdefg", "Z",
                                  "abcdefghij", "\x7f", "0999999999", "abcdefgh\xff", "2"};
    for (const std::string& id : {std::string("m"), std::string("abcdefgh0")}) n->create(RWEString(id.c_str()));
    n->endOfDictionaryBuild();
    for (const std::string& id : made) ASSERT_NE(n->create(RWEString(id.c_str())), nullptr) << id;
    n->endOfDictionaryBuild();
    made.push_back("m");
    made.push_back("abcdefgh0");
    std::sort(made.begin(), made.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    EXPECT_EQ(ids(*n), made);
}

TEST_F(Packages, UpdateAllDeletesWhatTheFileLacks) {
    n->readDataFile(file("a\tx\t1\nb\tx\t2\nc\tx\t3\n"));
    std::vector<std::string> callbacks;
    int token = 0;
    n->supplyRemoveCallBack(removed, &callbacks);
    DictionaryList adds, deletes, updates;
    EXPECT_EQ(n->readDataFileToUpdateAll(dir.write("u.dat", "b\tnew\t9\n"), adds, deletes, updates), 0);
    EXPECT_EQ(ids(deletes), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ids(updates), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(adds.empty());
    EXPECT_EQ(callbacks, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(n->findById("a"), nullptr);
    EXPECT_EQ(ids(*n), (std::vector<std::string>{"b"}));
    EXPECT_EQ(n->findById("b")->attribute("s")->valueAsString(), RWEString("new"));
    // The deleted objects stay usable in the caller's list.
    EXPECT_EQ(deletes[0]->idValueText(), RWEString("a"));

    // An empty read set deletes nothing.
    n->supplyRemoveCallBack(removed, &token);
    EXPECT_EQ(n->readDataFileToUpdateAll(dir.write("e.dat", ""), adds, deletes, updates), 0);
    EXPECT_TRUE(deletes.empty());
    EXPECT_EQ(ids(*n), (std::vector<std::string>{"b"}));
}

TEST_F(Packages, UpdateAndAddMakesNewObjectsAndUpdateSomeReportsStrangers) {
    n->readDataFile(file("a\tx\t1\n"));
    DictionaryList adds, updates;
    EXPECT_EQ(n->readDataFileToUpdateAndAdd(dir.write("u.dat", "a\ty\t2\nz\tq\t3\n"), adds, updates), 0);
    EXPECT_EQ(ids(adds), (std::vector<std::string>{"z"}));
    EXPECT_EQ(ids(updates), (std::vector<std::string>{"a"}));
    EXPECT_EQ(n->nFilterables(), 1);
    n->endOfDictionaryBuild();
    EXPECT_EQ(n->findById("z")->attribute("a")->getInt(), 3);

    EXPECT_EQ(n->readDataFileToUpdateSome(dir.write("s.dat", "nobody\tq\t3\n\n"), updates), 0);
    EXPECT_TRUE(updates.empty());
    EXPECT_NE(errors.str().find("Reason: < Not currently held >.\n"), std::string::npos);
    // The blank line of an update file is reported.
    EXPECT_NE(errors.str().find("Attribute value at column 1 (Id) has unexpected null value."),
              std::string::npos);
}

TEST_F(Packages, NonAsciiLinesAmongTheCheckedOnesRejectTheFile) {
    n->readDataFile(file("a\tx\t1\n"));
    DictionaryList updates;
    updates.emplace_back(n->findById("a"));
    gwtest::Switch checked("GATEWAY_FILE_LINES_CHECKED", "2");
    EXPECT_EQ(n->readDataFileToUpdateSome(dir.write("u.dat", "a\tx\t1\na\t\xE9\t2\n"), updates), 1);
    EXPECT_EQ(ids(updates), (std::vector<std::string>{"a"}));
    EXPECT_EQ(n->checkDataFile(dir.file("missing")), 1);
    EXPECT_EQ(n->checkDataFile(dir.str()), 1);
}

TEST_F(Packages, OverlongAndUnterminatedLinesAreReported) {
    const std::string longLine(9000, 'x');
    DictionaryList adds, updates;
    EXPECT_EQ(n->readDataFileToUpdateAndAdd(
                  dir.write("u.dat", "a\tx\t1\nb\t" + longLine + "\t2\nc\tx\t3\nd\tx\t4"), adds, updates),
              0);
    EXPECT_EQ(ids(adds), (std::vector<std::string>{"a", "c"}));
    EXPECT_NE(errors.str().find("Line 2 of " + dir.file("u.dat") + " is longer than 8191"),
              std::string::npos);
    EXPECT_NE(errors.str().find("Last line of " + dir.file("u.dat") + " has no line end"),
              std::string::npos);
}

TEST_F(Packages, ChildDeathOnTheBusDropsItsSuppressionKey) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(0);
    p->addSuppressedUpdate(RWEString::format("%d", pid));
    p->userSuppressed(1);
    EXPECT_EQ(p->suppressedUpdates(), 2);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    Errorhandler::childBus().notifyChildDeath(pid, status);
    EXPECT_FALSE(p->isSuppressed(RWEString::format("%d", pid)));
    EXPECT_TRUE(p->userSuppressed());
    EXPECT_EQ(p->suppressedUpdates(), 1);
}

TEST_F(Packages, UpdateEventsAnswerToTheListOrElseThePackageName) {
    EXPECT_TRUE(p->updateOnEvent(RWEString("p")));
    EXPECT_FALSE(p->updateOnEvent(RWEString("q")));
    p->setUpdateEventList({RWEString("q"), RWEString("r")});
    EXPECT_FALSE(p->updateOnEvent(RWEString("p")));
    EXPECT_TRUE(p->updateOnEvent(std::vector<RWEString>{RWEString("x"), RWEString("r")}));
}

TEST_F(Packages, TheDatabaseIsNamedByTheFirstDatabaseDefinitionElseDefault) {
    EXPECT_EQ(p->databaseName(), RWEString("DEFAULT"));
    p->addRepositoryDefinition(
        std::make_unique<RepositoryDefinition>(REPOSITORY_ASCII, "p", "p.dat", errors));
    EXPECT_EQ(p->databaseName(), RWEString("DEFAULT"));
    auto ops = std::make_unique<RepositoryDefinition>(REPOSITORY_DATABASE, "p", "ops", errors);
    RepositoryDefinition* opsDef = ops.get();
    p->addRepositoryDefinition(std::move(ops));
    EXPECT_EQ(p->selectRepositoryDefinition(opsDef), 1);
    EXPECT_EQ(p->format(), REPOSITORY_DATABASE);
    EXPECT_EQ(p->databaseName(), RWEString("ops"));
}

TEST_F(Packages, ACopyOwnsItsOwnDefinitions) {
    p->addRepositoryDefinition(
        std::make_unique<RepositoryDefinition>(REPOSITORY_ASCII, "p", "p.dat", errors));
    p->readDataFile(file("a\tx\t1\n"));
    auto copy = std::make_unique<AttributeFactory>(*p);
    EXPECT_EQ(copy->nFilterables(), 0);
    EXPECT_EQ(copy->format(), REPOSITORY_ASCII);
    EXPECT_NE(copy->repositoryDefinition(0), p->repositoryDefinition(0));
    copy.reset();
    EXPECT_EQ(p->repositoryDefinition(0)->path(), RWEString("p.dat"));
}

// --- The engine --------------------------------------------------------------------------

TEST_F(Packages, ExpressionsAndFiltersRunOnObjects) {
    p->readDataFile(file("1\tx\t41\n2\tyx\t5\n3\txa\t7\n"));
    CvExpression plusOne("a + 1", nullptr, p.get());
    Filterable one(p->findById("1"));
    EXPECT_EQ(plusOne.evaluate(&one).getInt(), 42);

    // The language quotes texts with double quotes (single quotes make dates and times).
    Filter filter(*p, "s == \"x.*\"", nullptr, 0, nullptr);
    RWEString why;
    ASSERT_TRUE(filter.valid(why)) << why;
    std::vector<std::string> kept;
    for (int i = 0; i < p->nFilterables(); ++i)
        if (filter.apply(p->filterable(i)) == 1) kept.emplace_back(p->filterable(i).idValue().data());
    EXPECT_EQ(kept, (std::vector<std::string>{"1", "3"}));

    EXPECT_EQ(p->attrType(ATT_TYPE_INT), INT);
    EXPECT_EQ(p->attrType(ATT_TYPE_GROUP), INCOMPARABLE);
    RWEString title, message;
    EXPECT_EQ(p->generateSpec("nope", &title, &message, 0, 0, 0), nullptr);
    EXPECT_EQ(message, RWEString("nope is not a valid attribute"));
}

// An own attribute's text read without a body says what the body attrGet() makes says:
// before the body is made and after, for set, empty, unreadable and null values and for
// columns the package does not have; a virtual attribute is left to its body.
TEST_F(Packages, OwnTextIsWhatTheAttributesBodySays) {
    std::unique_ptr<AttributeFactory> q = makePackage("q { INT Id STRING s INT a FLOAT f }", errors);
    q->readDataFile(dir.write("q.dat", "1\tx\t41\t2.5\n2\t\t\t\n3\ty\t7\t-0.125\n"));
    ASSERT_EQ(ids(*q), (std::vector<std::string>{"1", "2", "3"})) << errors.str();
    AttributeDictionary* three = q->findById("3");
    three->attribute("s")->isNull(1);
    three->attribute("a")->stringVal(*q->findAttributeDef("a"), "abc");  // an invalid value
    ASSERT_FALSE(three->attribute("a")->valid());
    const int columns = static_cast<int>(q->entries());
    ASSERT_EQ(columns, 4);
    int texts = 0;
    for (AttributeDictionary* o : q->objects()) {
        for (int c = -1; c <= columns; ++c) {
            RWEString before("untouched");
            const int answerBefore = o->ownText(c, before);
            RWEString expected("untouched");
            int answer = 0;
            if (CvValueBody* body = o->attrGet(c); body && !body->isNull()) {
                body->valueAsString(expected);
                answer = 1;
            }
            RWEString after("untouched");
            const int answerAfter = o->ownText(c, after);
            const std::string where = o->idValueText().str() + " column " + std::to_string(c);
            EXPECT_EQ(answerBefore, answer) << where;
            EXPECT_EQ(answerAfter, answer) << where;
            EXPECT_EQ(before, expected) << where;
            EXPECT_EQ(after, expected) << where;
            texts += answer;
        }
    }
    // Ids, 1's values, 3's float: the set values were read, not only missing ones.
    EXPECT_EQ(texts, 7);
    RWEString s;
    EXPECT_EQ(q->findById("1")->ownText(q->index("s"), s), 1);
    EXPECT_EQ(s, RWEString("x"));

    std::unique_ptr<AttributeFactory> v = makePackage("v { INT Id STRING s VIRTUAL t = s }", errors);
    v->readDataFile(dir.write("v.dat", "1\tx\n"));
    const int t = v->index("t");
    ASSERT_GE(t, 0) << errors.str();
    RWEString text;
    EXPECT_EQ(v->findById("1")->ownText(t, text), -1);
}

TEST_F(Packages, ValuesAndObjectsOutliveTheirPackage) {
    p->readDataFile(file("1\tx\t41\n"));
    Filterable held(p->findById("1"));
    const CvValue a = held.attrGet("a");
    const CvValue id = held.idAttribute();
    // An update replaces the object's values: the engine's ones stay as they were.
    DictionaryList updates;
    EXPECT_EQ(p->readDataFileToUpdateSome(dir.write("u.dat", "1\ty\t43\n"), updates), 0);
    EXPECT_EQ(held.attrGet("a").getInt(), 43);
    EXPECT_EQ(a.getInt(), 41);
    p->clearAndDestroy();
    p.reset();
    EXPECT_EQ(a.getInt(), 41);
    EXPECT_EQ(id.getInt(), 1);
    EXPECT_EQ(held.idValue(), RWEString("1"));
    EXPECT_TRUE(held.attrGet("a").isEmpty());
}

TEST_F(Packages, AValueTakenOutOfItsObjectKeepsItsEngineBodyPastTheObjectAndThePackage) {
    p->readDataFile(file("1\tx\t41\n"));
    CvValue s;
    std::unique_ptr<Attribute> taken;
    {
        Filterable held(p->findById("1"));
        s = held.attrGet("s");
        AttributeDictionary* object = p->findById("1");
        taken.reset(object->removeAttribute(p->findAttributeDef("s")));
        ASSERT_NE(taken, nullptr);
        p->remove(object);
    }  // the object's last handle goes
    EXPECT_EQ(s.getString(), RWEString("x"));
    // The package lives: the body still sets through the value's definition.
    s.body()->stringVal("y");
    EXPECT_EQ(taken->valueAsString(), RWEString("y"));
    p->clearAndDestroy();
    p.reset();
    // The definitions went with the package: the body sets no more.
    EXPECT_THROW(s.body()->stringVal("z"), CvException);
    EXPECT_EQ(s.getString(), RWEString("y"));
}

TEST_F(Packages, DefinitionsAddedByProgramReachEveryHeldObject) {
    p->readDataFile(file("1\tx\t41\n2\ty\t5\n"));
    const struct {
        AttributeDefType type;
        const char* name;
        const char* text;
        AttributeDefType madeType;
        int values;    // held by each object afterwards
        int virtuals;  // numVirtuals afterwards
        const char* first;  // the first object's new value ("" for none)
    } cases[] = {
        {ATT_TYPE_INT, "b", "= 7", ATT_TYPE_INT, 4, 0, "7"},
        {ATT_TYPE_STRING, "t", "= hello", ATT_TYPE_STRING, 5, 0, "hello"},
        {ATT_TYPE_VIRTUAL, "v", "= b", ATT_TYPE_VIRTUAL, 5, 1, ""},
        {ATT_TYPE_AGGREGATE, "g", "ignored", ATT_TYPE_AGGREGATE, 5, 1, ""},
        {ATT_TYPE_FLOAT, "f", nullptr, ATT_TYPE_FLOAT, 6, 1, ""},
    };
    for (const auto& c : cases) {
        AttributeDef* def = p->addAttributeDefinition(c.type, c.name, c.text);
        ASSERT_NE(def, nullptr) << c.name;
        EXPECT_EQ(def->type(), c.madeType) << c.name;
        EXPECT_EQ((*p)[p->entries() - 1], def) << c.name;
        EXPECT_EQ(p->numVirtuals(), c.virtuals) << c.name;
        for (AttributeDictionary* o : p->objects()) EXPECT_EQ(o->size(), c.values) << c.name;
        if (*c.first) {
            EXPECT_EQ(p->findById("1")->attribute(c.name)->valueAsString(), RWEString(c.first)) << c.name;
        }
    }
    // The aggregate holds nothing: new objects read and write as many fields as the others.
    AttributeDef* g = (*p)[p->entries() - 2];
    EXPECT_EQ(g->type(), ATT_TYPE_AGGREGATE);
    EXPECT_TRUE(g->transient() && g->noWriteApplies());
    DictionaryList updates, adds;
    EXPECT_EQ(p->readDataFileToUpdateAndAdd(dir.write("u.dat", "3\tz\t1\t2\tw\t0.5\n"), adds, updates), 0);
    p->endOfDictionaryBuild();
    ASSERT_EQ(ids(adds), (std::vector<std::string>{"3"})) << p->status().text();
    EXPECT_EQ(p->findById("3")->attribute("f")->getDouble(), 0.5);
    markAll();
    const std::string out = dir.file("out.dat");
    p->writeDataFile(out);
    EXPECT_EQ(tvtest::readText(out),
              "1\tx\t41\t7\thello\t0.000000\n2\ty\t5\t7\thello\t0.000000\n3\tz\t1\t2\tw\t0.500000\n");
}

TEST_F(Packages, RefusedAdditionsChangeNothing) {
    p->readDataFile(file("1\tx\t41\n"));
    tvtest::CaptureStderr err;
    EXPECT_EQ(p->addAttributeDefinition(ATT_TYPE_GROUP, "grp", nullptr), nullptr);
    EXPECT_EQ(err.take(),
              "Internal Error: AttributeFactory::addAttributeDefinition( AttributeType, const char*, const char* )\n"
              "                AttributeType = ATT_TYPE_GROUP.  Cannot extend attribute definitions with GROUPs.\n");
    EXPECT_EQ(p->addAttributeDefinition(ATT_TYPE_UNKNOWN, "u", nullptr), nullptr);
    EXPECT_EQ(p->addAttributeDefinition(ATT_TYPE_INT, "a", nullptr), nullptr);
    EXPECT_NE(err.take().find("Attribute a is already defined in p."), std::string::npos);
    EXPECT_EQ(p->entries(), 3U);
    EXPECT_EQ(p->findById("1")->size(), 3);
    AttributeFactory bare;  // a package definition that holds no members
    EXPECT_EQ(bare.addAttributeDefinition(ATT_TYPE_INT, "x", nullptr), nullptr);
    EXPECT_EQ(bare.entries(), 0U);
}

TEST_F(Packages, RemovedDefinitionsTakeTheirValuesAlongAndTheRestMoveUp) {
    p->readDataFile(file("1\tx\t41\n2\ty\t5\n"));
    Filterable held(p->findById("1"));
    const CvValue s = held.attrGet("s");  // an engine body on the value that goes
    const CvValue a = held.attrGet("a");  // and on one that moves up
    std::unique_ptr<AttributeDef> gone = p->removeAttributeDefinition(p->findAttributeDef("s"));
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->name(), RWEString("s"));
    EXPECT_EQ(p->findAttributeDef("s"), nullptr);
    EXPECT_EQ(p->findAttributeDef("a")->dictionaryIndex(), 1);
    for (AttributeDictionary* o : p->objects()) EXPECT_EQ(o->size(), 2);
    EXPECT_EQ(p->findById("2")->attribute("a")->getInt(), 5);
    EXPECT_EQ(held.attrGet("a").getInt(), 41);
    EXPECT_EQ(a.getInt(), 41);
    EXPECT_EQ(s.getString(), RWEString("x"));  // kept by the engine's body
    // Not a definition of this package: nothing happens.
    AttributeDef stranger(ATT_TYPE_INT);
    EXPECT_EQ(p->removeAttributeDefinition(&stranger), nullptr);
    EXPECT_EQ(p->removeAttributeDefinition(nullptr), nullptr);
    EXPECT_EQ(p->removeAttributeDefinition(gone.get()), nullptr);
    // The Id goes too: the cached id definition with it.
    EXPECT_NE(p->removeAttributeDefinition(p->idAttributeDef()), nullptr);
    EXPECT_EQ(p->idAttributeDef(), nullptr);
    EXPECT_EQ(p->findById("1")->size(), 1);
    markAll();
    const std::string out = dir.file("out.dat");
    p->writeDataFile(out);
    EXPECT_EQ(tvtest::readText(out), "41\n5\n");
    // A virtual definition's removal lowers the count and touches no value.
    p->addAttributeDefinition(ATT_TYPE_VIRTUAL, "v", "= a");
    EXPECT_EQ(p->numVirtuals(), 1);
    EXPECT_NE(p->removeAttributeDefinition(p->findAttributeDef("v")), nullptr);
    EXPECT_EQ(p->numVirtuals(), 0);
    EXPECT_EQ(p->findById("1")->size(), 1);
}

TEST(Dictionaries, ConvertHandsBackItsArgument) {
    AttributeDictionary object(RWEString("k"));
    RWCollectableString text("x");
    EXPECT_EQ(object.convert(&text), &text);
    EXPECT_EQ(object.convert(nullptr), nullptr);
}

}  // namespace
