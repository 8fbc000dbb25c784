// The text record format and the stream repository: null conventions, escapes, comment
// lines, numeric dates, NOREAD defaults, filter commands, header entries, and the
// repository file entries' paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "dbext/dbdescriptors.h"
#include "gatewaytest.h"
#include "oldgateway/asciirepository.h"
#include "oldgateway/attdatetime.h"
#include "oldgateway/attdictionary.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributefactory.h"
#include "testing/scratch.h"

namespace {

using gwtest::ids;
using gwtest::makePackage;

class Records : public ::testing::Test {
  protected:
    std::ostringstream errors;

    // The objects of one record read from `text` through a caller's stream.
    DictionaryRef readOne(AttributeFactory& p, Repository& r, const std::string& text) {
        in.str(text);
        r.preRead(&in);
        r.preRead(p);
        DictionaryRef o(p.create(p, r));
        r.postRead(p);
        r.postRead();
        return o;
    }
    std::istringstream in;
};

TEST_F(Records, EmptyFieldsAreNullsOrRunTogetherInTheBlankConvention) {
    auto p = makePackage("t { STRING s1 STRING s2 STRING s3 }", errors);
    {
        Repository r(0);
        DictionaryRef o = readOne(*p, r, "a\t\tc\n");
        ASSERT_TRUE(o->isValid());
        EXPECT_EQ(o->attribute("s1")->valueAsString(), RWEString("a"));
        EXPECT_TRUE(o->attribute("s2")->isNull());
        EXPECT_EQ(o->attribute("s3")->valueAsString(), RWEString("c"));
    }
    gwtest::Switch blank("GATEWAY_USE_CHAR_AS_NULL", "1");
    Repository r(0);
    DictionaryRef o = readOne(*p, r, "a\t\tc\n");
    EXPECT_FALSE(o->isValid());
    EXPECT_EQ(o->size(), 2);
    EXPECT_EQ(RWEString(r.status()->text()), RWEString("Cannot set AttString, s3, from NULL string."));
    EXPECT_EQ(RWEString(r.status()->heading()), RWEString("AsciiRepository::read(AttString&)"));
    // A lone blank is the null of this convention.
    DictionaryRef b = readOne(*p, r, "a\t \tc\n");
    ASSERT_TRUE(b->isValid());
    EXPECT_TRUE(b->attribute("s2")->isNull());
}

TEST_F(Records, SeparatorsAndLineEndsInStringsAreEscapedAndReadBack) {
    auto p = makePackage("t { STRING Id STRING s INT n }", errors);
    AttributeDictionary* o = p->create(RWEString("k"));
    o->attribute("s")->stringVal(*p->findAttributeDef("s"), "tab\there\nline");
    o->setCreated(true);
    std::ostringstream out;
    Repository w(0);
    w.preWrite(&out);
    EXPECT_EQ(o->valuesIntoRepository(w, 0), 3);
    w.postWrite();
    EXPECT_EQ(out.str(), "k\ttab\x06here\x07line\t0\n");

    Repository r(0);
    DictionaryRef back = readOne(*p, r, out.str());
    ASSERT_TRUE(back->isValid());
    EXPECT_EQ(back->attribute("s")->valueAsString(), RWEString("tab\there\nline"));
    EXPECT_TRUE(back->valuesAreEqual(*o, 1));
}

TEST_F(Records, CommentLinesAreRecordsWithReadHash) {
    tvtest::ScratchDir dir;
    auto p = makePackage("t { STRING Id INT n }", errors);
    const std::string file = dir.write("t.dat", "#c\t1\n\nx\t2\n");
    p->readDataFile(file);
    EXPECT_EQ(ids(*p), (std::vector<std::string>{"x"}));
    gwtest::Switch hash("GATEWAY_READ_HASH", "1");
    p->readDataFile(file);
    EXPECT_EQ(ids(*p), (std::vector<std::string>{"#c", "x"}));
}

TEST_F(Records, ServerModeReadsNumericDates) {
    auto p = makePackage("t { STRING Id DATE d TIME t }", errors);
    Repository r(0);
    r.serverRepository(1);
    DictionaryRef o = readOne(*p, r, "k\t2001/12/31\t2001/12/31 10:20:30\n");
    ASSERT_TRUE(o->isValid());
    EXPECT_EQ(static_cast<AttDate*>(o->attribute("d"))->getDate(), RWDate(31, 12, 2001));
    EXPECT_EQ(static_cast<AttTime*>(o->attribute("t"))->getTime(),
              RWTime(RWDate(31, 12, 2001), 10, 20, 30));
    DictionaryRef bad = readOne(*p, r, "k\t2001/12\t2001/12/31 10:20:30\n");
    EXPECT_FALSE(bad->isValid());
}

TEST_F(Records, NoReadDefinitionsTakeTheirDefaultAndNoField) {
    tvtest::ScratchDir dir;
    auto p = makePackage("t { STRING Id INT k = 7 NOREAD INT n }", errors);
    p->readDataFile(dir.write("t.dat", "a\t1\nb\t2\n"));
    ASSERT_EQ(ids(*p), (std::vector<std::string>{"a", "b"}));
    for (AttributeDictionary* o : p->objects()) {
        EXPECT_EQ(o->attribute("k")->getInt(), 7);
        o->setCreated(true);
    }
    EXPECT_EQ(p->findById("b")->attribute("n")->getInt(), 2);
    // Written without the NOREAD field, the file reads back field for field.
    const std::string out = dir.file("out.dat");
    p->writeDataFile(out);
    EXPECT_EQ(tvtest::readText(out), "a\t1\nb\t2\n");
}

TEST_F(Records, OverlongAndUnterminatedRecordsAreReported) {
    tvtest::ScratchDir dir;
    auto p = makePackage("t { STRING Id STRING s }", errors);
    const std::string file = dir.write("t.dat", "a\tx\nb\t" + std::string(9000, 'y') + "\nc\tz\nd\tw");
    Repository r(0);
    p->dataFileName(file);
    p->read(r, "");
    EXPECT_EQ(ids(*p), (std::vector<std::string>{"a", "c"}));
    EXPECT_NE(errors.str().find("Line 2 of " + file + " is longer than 8191 characters: skipped."),
              std::string::npos);
    EXPECT_NE(errors.str().find("Last line of " + file + " has no line end: not read."),
              std::string::npos);
}

// --- Streams -----------------------------------------------------------------------------

TEST_F(Records, FilterCommandsReadTheirDataFileAsOneQuotedName) {
    tvtest::ScratchDir dir(tvtest::ScratchDir::Enter);
    dir.write("plain", "1\tx\n2\ty\n");
    ASSERT_EQ(std::system("gzip -c plain > packed.gz"), 0);
    const std::string odd = dir.file("x';touch BAD;'.gz");
    std::filesystem::rename(dir.file("packed.gz"), odd);
    auto p = makePackage("t { INT Id STRING s }", errors);
    p->condition("gzip -dc %f");
    p->readDataFile(odd);
    EXPECT_EQ(ids(*p), (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("BAD")));
    EXPECT_FALSE(std::filesystem::exists("BAD"));
    EXPECT_EQ(IOStreamRepository::shellQuoted("a'b"), RWEString("'a'\\''b'"));
}

TEST_F(Records, HeaderEntriesDeleteReportAndAreRequired) {
    auto p = makePackage("t { INT Id STRING s }", errors);
    for (const char* id : {"1", "2"}) p->create(RWEString(id));
    p->endOfDictionaryBuild();
    {
        Repository r(1);
        std::istringstream input("(METADATA (DELETE_ALL))\n3\tz\n");
        EXPECT_EQ(r.preRead(&input), 0);
        DictionaryList adds, updates;
        p->readToUpdateAndAdd(r, adds, updates);
        r.postRead();
        p->endOfDictionaryBuild();
        EXPECT_EQ(ids(*p), (std::vector<std::string>{"3"}));
        EXPECT_EQ(adds.size(), 1U);
    }
    {
        Repository r(1);
        std::istringstream input("(METADATA (DELETED 3))\n4\tz\n");
        r.preRead(&input);
        DictionaryList adds, updates;
        p->readToUpdateAndAdd(r, adds, updates);
        p->endOfDictionaryBuild();
        EXPECT_EQ(ids(*p), (std::vector<std::string>{"4"}));
    }
    {
        Repository r(1);
        std::istringstream input("(ERROR \"server gone\")\n");
        EXPECT_EQ(r.preRead(&input), 1);
        EXPECT_EQ(RWEString(r.status()->text()), RWEString("server gone"));
        EXPECT_EQ(RWEString(r.status()->heading()), RWEString("IOStreamRepository::preRead(stream)"));
    }
    {
        Repository r(1);
        std::istringstream input("5\tz\n");
        r.preRead(&input);
        EXPECT_EQ(r.preRead(*p), 1);
        EXPECT_EQ(RWEString(r.status()->text()), RWEString("Repository has read no header"));
        r.postRead(*p);
    }
}

TEST_F(Records, AnAddedObjectKeepsItsAutomaticId) {
    auto p = makePackage("t { INT Id STRING s }", errors);
    p->create(RWEString("00"));
    p->endOfDictionaryBuild();
    Repository r(1);
    std::istringstream input("(METADATA)\n\tz\n");
    r.preRead(&input);
    DictionaryList adds, updates;
    p->readToUpdateAndAdd(r, adds, updates);
    p->endOfDictionaryBuild();
    ASSERT_EQ(adds.size(), 1U);
    EXPECT_EQ(adds[0]->idValueText(), RWEString("000000000"));
    EXPECT_EQ(p->findById("000000000"), adds[0].get());
    EXPECT_EQ(ids(*p), (std::vector<std::string>{"00", "000000000"}));
}

TEST_F(Records, AnInvalidUpdateRecordLeavesTheHeldObjectAlone) {
    auto p = makePackage("t { INT Id STRING s INT a }", errors);
    p->create(RWEString("5"));
    p->endOfDictionaryBuild();
    Repository r(0);
    std::istringstream input("5\tx\tnone\n");
    r.preRead(&input);
    DictionaryList updates;
    p->readToUpdateSome(r, updates);
    EXPECT_TRUE(updates.empty());
    EXPECT_NE(errors.str().find("Unable to create instance of Attribute Dictionary"), std::string::npos);
    EXPECT_NE(p->findById("5"), nullptr);
    EXPECT_EQ(ids(*p), (std::vector<std::string>{"5"}));
}

TEST(RepositoryDefinitions, RelativeAsciiPathsAreFoundInTheDefinitionFolder) {
    tvtest::ScratchDir dir;
    dir.write("d.txt", "1\n");
    std::filesystem::create_directory(dir.file("sub"));
    DatabaseDescriptors none("test");
    std::ostringstream errors;
    RepositoryDefinition ascii(REPOSITORY_ASCII, "p", "d.txt", errors);
    EXPECT_EQ(ascii.validatePath(none, dir.str()), 1);
    EXPECT_EQ(ascii.path(), RWEString(dir.file("d.txt")));
    RepositoryDefinition folder(REPOSITORY_ASCII, "p", "sub", errors);
    EXPECT_EQ(folder.validatePath(none, dir.str()), 0);
    EXPECT_EQ(RWEString(folder.status().text()), RWEString("Cannot find path to Repository sub for Package p"));
    RepositoryDefinition command(REPOSITORY_COMMAND, "p", "anything", errors);
    EXPECT_EQ(command.validatePath(none, dir.str()), 1);
    RepositoryDefinition database(REPOSITORY_DATABASE, "p", "NOPE", errors);
    EXPECT_EQ(database.validatePath(none, dir.str()), 0);
    // Definitions of one package compare equal once both are valid.
    RepositoryDefinition other(REPOSITORY_COMMAND, "p", nullptr, errors);
    EXPECT_FALSE(command.isEqual(&other));
    other.validatePath(none, "");
    EXPECT_TRUE(command.isEqual(&other));
}

TEST(RepositoryHandle, AFileRepositoryHasNoDatabaseStatusYet) {
    Repository file(0);
    ASSERT_NE(file.rwdbStatus(), nullptr);
    EXPECT_EQ(file.rwdbStatus()->errorCode(), RWDBStatus::notInitialized);
}

}  // namespace
