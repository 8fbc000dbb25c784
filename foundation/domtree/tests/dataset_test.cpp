// The data-set builder: classes, column descriptions, rows, and the DATASET element.
#include "domtree/dataset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"

namespace {

using Element = std::unique_ptr<CvXMLElement>;

// "name=value ..." of an element's attributes, in order.
std::string attributes(const CvXMLElement* e) {
    std::string out;
    for (int i = 0; i < e->getAttributeCount(); ++i) {
        const CvXMLAttr* a = e->getAttributeNode(i);
        if (i) out += ' ';
        out += a->name().str() + "=" + a->value().str();
    }
    return out;
}

TEST(DataSetCreator, WritesTheSchemaAndTheRowsOfEveryClassInOrder) {
    DataSetCreator creator('|', DataContent::BOTH, false);
    creator.setDefaultClassName("Cells");
    DataSetClass* cells = creator.newClass("");
    cells->addAttributeDef("id", DataSetClass::INT);
    cells->addAttributeDef("name", DataSetClass::STRING);
    cells->setXMLAttribute("Length", "40", -1);
    cells->addAttributeDef("load", DataSetClass::FLOAT);
    cells->addAttributeDef("seen", DataSetClass::TIME);
    cells->startNewRow("0");
    cells->addData("7");
    cells->addData("north");
    cells->addNull();
    cells->addData("2005/03/01 12:30:00");
    cells->startNewRow("1");
    cells->addNull();
    cells->addData("");
    DataSetClass* other = creator.newClass("Sites");
    other->addAttributeDef("code", DataSetClass::DATE);
    other->setXMLAttribute("Format", "%Y", 0);

    ASSERT_EQ(creator.classCount(), 2u);
    EXPECT_EQ(creator.dataSetClass(1), other);
    EXPECT_EQ(cells->rowCount(), 2u);
    EXPECT_EQ(other->rowCount(), 0u);

    const Element dataset(creator.generateElement());
    EXPECT_EQ(dataset->getNodeName(), "DATASET");
    EXPECT_EQ(attributes(dataset.get()), "Separator=|");
    const RWOrdered classes = dataset->getNamedElements("SCHEMA.CLASS");
    ASSERT_EQ(classes.entries(), 2u);
    EXPECT_EQ(attributes(static_cast<CvXMLElement*>(classes.at(0))), "Name=Cells");
    EXPECT_EQ(attributes(static_cast<CvXMLElement*>(classes.at(1))), "Name=Sites");
    const RWOrdered members = dataset->getNamedElements("SCHEMA.CLASS.DATAMEMBER");
    const char* expected[] = {"Name=id Type=INT", "Name=name Type=STRING Length=40",
                              "Name=load Type=DOUBLE", "Name=seen Type=TIME",
                              "Name=code Type=DATE Format=%Y"};
    ASSERT_EQ(members.entries(), std::size(expected));
    for (size_t i = 0; i < members.entries(); ++i)
        EXPECT_EQ(attributes(static_cast<CvXMLElement*>(members.at(i))), expected[i]);

    const RWOrdered objects = dataset->getNamedElements("DATA.OBJECT");
    ASSERT_EQ(objects.entries(), 2u);
    const auto* first = static_cast<CvXMLElement*>(objects.at(0));
    EXPECT_EQ(attributes(first), "Id=0 Class=Cells");
    EXPECT_EQ(first->getCharacterDataString(), "7|north||2005/03/01 12:30:00");
    EXPECT_EQ(static_cast<CvXMLElement*>(objects.at(1))->getCharacterDataString(), "|");
}

TEST(DataSetCreator, ContentKindsChooseTheParts) {
    for (const auto content : {DataContent::SCHEMA, DataContent::DATA, DataContent::BOTH}) {
        DataSetCreator creator('\t', content, true);
        EXPECT_TRUE(creator.getSpecialMembers());
        DataSetClass* c = creator.newClass("T");
        c->addAttributeDef("a", DataSetClass::INT);
        c->startNewRow("0");
        c->addData("1");
        const Element dataset(creator.generateElement());
        EXPECT_EQ(dataset->getNamedElement("SCHEMA") != nullptr,
                  (content & DataContent::SCHEMA) != 0);
        EXPECT_EQ(dataset->getNamedElement("DATA.OBJECT") != nullptr,
                  (content & DataContent::DATA) != 0);
    }
}

TEST(DataSetCreator, ClassesWithoutANameTakeTheDefaultAndStayApart) {
    DataSetCreator creator('\t', DataContent::BOTH, false);
    EXPECT_EQ(creator.newClass("")->className(), "Table1");
    creator.setDefaultClassName("Q");
    EXPECT_EQ(creator.newClass("")->className(), "Q");
    EXPECT_EQ(creator.newClass("")->className(), "Q_2");
    EXPECT_EQ(creator.newClass("Q_3")->className(), "Q_3");
    EXPECT_EQ(creator.newClass("")->className(), "Q_4");
    EXPECT_THROW(creator.dataSetClass(5), RWBoundsErr);
}

TEST(DataSetCreator, ATabSeparatorAndRowTextsSurviveWritingAndReading) {
    DataSetCreator creator('\t', DataContent::BOTH, false);
    DataSetClass* c = creator.newClass("T");
    c->addAttributeDef("a", DataSetClass::STRING);
    c->addAttributeDef("b", DataSetClass::STRING);
    c->startNewRow("0");
    c->addData("x\x7fy <&> ]]> z");
    c->addData("");
    const Element written(creator.generateElement());
    RWEString error;
    const Element read(CvXMLio::elementFromString(CvXMLio::writeToString(written.get()), &error));
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->getAttribute("Separator"), "\t");
    EXPECT_EQ(read->getNamedElement("DATA.OBJECT")->getCharacterDataString(), "x\x7fy <&> ]]> z\t");
}

TEST(DataSetClass, MisplacedValuesAndColumnAttributesAreRefused) {
    DataSetCreator creator('|', DataContent::BOTH, false);
    DataSetClass* c = creator.newClass("T");
    EXPECT_THROW(c->setXMLAttribute("Length", "4", -1), CvException);
    c->addAttributeDef("a", DataSetClass::STRING);
    EXPECT_THROW(c->setXMLAttribute("Length", "4", 1), CvException);
    EXPECT_THROW(c->setXMLAttribute("Length", "4", -2), CvException);
    EXPECT_THROW(c->addData("early"), CvException);
    c->startNewRow("0");
    c->addData("1");
    EXPECT_THROW(c->addNull(), CvException);
    EXPECT_EQ(std::string(DataSetClass::typeName(DataSetClass::OTHER)), "UNKNOWN");
}

TEST(DataSetCreator, IdsParentsRelationsRowParentsAndUsedPackagesAreWritten) {
    DataSetCreator creator('|', DataContent::BOTH, true);
    DataSetClass* cells = creator.newClass("CELL");
    cells->addId("INT");
    cells->addParent("BSC");
    cells->addAttributeDef("NAME", DataSetClass::STRING);
    cells->addRelationDef("up", "BSC", DataSetClass::RELATION);
    cells->startNewRow("11");
    cells->setRowParent("1");
    cells->addData("a");
    cells->addData("1");
    cells->startNewRow("12");
    cells->addData("b");
    EXPECT_THROW(creator.newClass("X")->setRowParent("1"), CvException);
    creator.recordUsedPackage("BSC");
    creator.recordUsedPackage("CELL");
    creator.recordUsedPackage("BSC");
    EXPECT_EQ(creator.usedPackages().size(), 2u);

    const Element dataset(creator.generateElement());
    const CvXMLElement* cls = dataset->getNamedElement("SCHEMA.CLASS");
    ASSERT_NE(cls, nullptr);
    std::string children;
    for (int i = 0; i < cls->getChildCount(); ++i) {
        const auto* e = static_cast<const CvXMLElement*>(cls->getChildNode(i));
        children += e->getNodeName().str() + "(" + attributes(e) + ") ";
    }
    EXPECT_EQ(children,
              "ID(Type=INT) PARENT(Class=BSC) DATAMEMBER(Name=NAME Type=STRING) "
              "RELATIONDEF(Name=up To=BSC Type=RELATION) ");
    EXPECT_EQ(dataset->getNamedElement("SCHEMA.PACKAGES_USED")->getCharacterDataString(),
              "BSC|CELL");
    const RWOrdered objects = dataset->getNamedElements("DATA.OBJECT");
    ASSERT_EQ(objects.entries(), 2u);
    EXPECT_EQ(attributes(static_cast<CvXMLElement*>(objects.at(0))), "Id=11 Class=CELL Parent=1");
    EXPECT_EQ(attributes(static_cast<CvXMLElement*>(objects.at(1))), "Id=12 Class=CELL");
}

TEST(DataSetCreator, SeparatorChangesApplyToLaterValuesAndTheValidTimeIsKept) {
    DataSetCreator creator('|', DataContent::BOTH, false);
    EXPECT_FALSE(creator.validTime().isValid());
    creator.setValidTime(RWTime(3000000000UL));
    EXPECT_EQ(creator.validTime().seconds(), 3000000000UL);
    DataSetClass* c = creator.newClass("T");
    c->addAttributeDef("a", DataSetClass::STRING);
    c->addAttributeDef("b", DataSetClass::STRING);
    c->startNewRow("0");
    c->addData("x");
    creator.setSeparator(';');
    c->addData("y");
    EXPECT_EQ(creator.separator(), ';');
    const Element dataset(creator.generateElement());
    EXPECT_EQ(dataset->getAttribute("Separator"), ";");
    EXPECT_EQ(dataset->getNamedElement("DATA.OBJECT")->getCharacterDataString(), "x;y");
}

TEST(DataSetCreator, WaitersAreReleasedByCompletionAndByFailure) {
    for (const bool fail : {false, true}) {
        DataSetCreator creator('|', DataContent::BOTH, false);
        std::atomic<int> released{0};
        std::thread waiter([&] {
            creator.awaitCompletion();
            ++released;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(released.load(), 0);
        EXPECT_FALSE(creator.isCompleted());
        if (fail)
            creator.setFailed("walk failed");
        else
            creator.setCompleted();
        waiter.join();
        EXPECT_EQ(released.load(), 1);
        EXPECT_TRUE(creator.isCompleted());
        EXPECT_EQ(creator.failed(), fail);
        EXPECT_EQ(creator.failureText(), fail ? "walk failed" : "");
        creator.awaitCompletion();  // at once
    }
}

}  // namespace

// The text form reads back as the element form: a SCHEMA with a CLASS per class and a DATA
// with an OBJECT per row; a row count keeps the first rows of each class.
TEST(DataSetCreator, GenerateDataIsTheTextOfTheElementAndCanLimitTheRows) {
    DataSetCreator creator('|', DataContent::BOTH, false);
    DataSetClass* cells = creator.newClass("CELL");
    cells->addAttributeDef("id", DataSetClass::INT);
    cells->addAttributeDef("name", DataSetClass::STRING);
    cells->startNewRow("0");
    cells->addData("7");
    cells->addData("north & <east>");
    cells->startNewRow("1");
    cells->addData("8");
    cells->addData("south");
    DataSetClass* sites = creator.newClass("SITE");
    sites->addAttributeDef("code", DataSetClass::STRING);
    sites->startNewRow("0");
    sites->addData("S1");

    const Element whole(creator.generateElement());
    const RWEString text = creator.generateData(-1);
    EXPECT_EQ(text, CvXMLio::writeToString(whole.get()));

    RWEString error;
    const Element back(CvXMLio::elementFromString(text, &error));
    ASSERT_TRUE(back) << error.str();
    EXPECT_EQ(back->getNodeName(), "DATASET");
    EXPECT_EQ(back->getNamedElements("SCHEMA.CLASS").entries(), 2u);
    const RWOrdered objects = back->getNamedElements("DATA.OBJECT");
    ASSERT_EQ(objects.entries(), 3u);
    const auto* first = static_cast<const CvXMLElement*>(objects.at(0));
    EXPECT_EQ(first->getAttribute("Class"), "CELL");
    ASSERT_TRUE(first->getCharacterData());
    EXPECT_EQ(first->getCharacterData()->getData(), "7|north & <east>");
    EXPECT_EQ(static_cast<const CvXMLElement*>(objects.at(2))->getAttribute("Class"), "SITE");

    // The limit counts objects across the classes: the first CELL row only.
    const Element limited(CvXMLio::elementFromString(creator.generateData(1)));
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->getNamedElements("SCHEMA.CLASS").entries(), 2u);
    const RWOrdered some = limited->getNamedElements("DATA.OBJECT");
    ASSERT_EQ(some.entries(), 1u);
    EXPECT_EQ(static_cast<const CvXMLElement*>(some.at(0))->getAttribute("Class"), "CELL");
    const Element none(CvXMLio::elementFromString(creator.generateData(0)));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->getNamedElements("DATA.OBJECT").entries(), 0u);
}

namespace {

// A data set of three classes with 2, 2 and 1 rows.
void fillThreeClasses(DataSetCreator& creator) {
    const int rows[] = {2, 2, 1};
    const char* const names[] = {"C0", "C1", "C2"};
    for (int c = 0; c < 3; ++c) {
        DataSetClass* cls = creator.newClass(names[c]);
        cls->addAttributeDef("v", DataSetClass::INT);
        for (int r = 0; r < rows[c]; ++r) {
            cls->startNewRow(std::to_string(r));
            cls->addData(std::to_string(10 * c + r));
        }
    }
}

std::vector<std::string> objectClasses(const RWEString& text) {
    const Element back(CvXMLio::elementFromString(text));
    std::vector<std::string> out;
    if (!back) return {"(unreadable)"};
    const RWOrdered objects = back->getNamedElements("DATA.OBJECT");
    for (size_t i = 0; i < objects.entries(); ++i)
        out.push_back(static_cast<const CvXMLElement*>(objects.at(i))->getAttribute("Class").str() + ":" +
                      static_cast<const CvXMLElement*>(objects.at(i))->getCharacterDataString().str());
    return out;
}

}  // namespace

TEST(DataSetCreator, TheObjectLimitCountsAcrossClassesInClassOrder) {
    DataSetCreator creator('|', DataContent::BOTH, false);
    fillThreeClasses(creator);
    EXPECT_EQ(creator.objectCount(), 5u);
    EXPECT_FALSE(creator.isNull());
    const struct {
        int limit;
        std::vector<std::string> objects;
    } cases[] = {
        {3, {"C0:0", "C0:1", "C1:10"}},
        {2, {"C0:0", "C0:1"}},
        {4, {"C0:0", "C0:1", "C1:10", "C1:11"}},
        {5, {"C0:0", "C0:1", "C1:10", "C1:11", "C2:20"}},
        {9, {"C0:0", "C0:1", "C1:10", "C1:11", "C2:20"}},
        {-1, {"C0:0", "C0:1", "C1:10", "C1:11", "C2:20"}},
        {0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(objectClasses(creator.generateData(c.limit)), c.objects) << "limit " << c.limit;
}

TEST(DataSetCreator, IsNullOnlyWithoutRows) {
    DataSetCreator empty('|', DataContent::BOTH, false);
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.objectCount(), 0u);
    // Classes with columns but no rows still carry nothing.
    empty.newClass("A")->addAttributeDef("x", DataSetClass::STRING);
    empty.newClass("B");
    EXPECT_TRUE(empty.isNull());
    empty.dataSetClass(1)->startNewRow("0");
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.objectCount(), 1u);
}

TEST(DataSetClass, TypeNamesGiveTheirKinds) {
    const struct {
        const char* name;
        DataSetClass::DataType type;
    } cases[] = {
        {"INT", DataSetClass::INT},       {"LONG", DataSetClass::LONG},
        {"DOUBLE", DataSetClass::FLOAT},  {"REAL", DataSetClass::FLOAT},
        {"float", DataSetClass::FLOAT},   {"DATE", DataSetClass::DATE},
        {"TIME", DataSetClass::TIME},     {"STRING", DataSetClass::STRING},
        {"string", DataSetClass::STRING}, {"RELATION", DataSetClass::RELATION},
        {"BOOLEAN", DataSetClass::OTHER}, {"", DataSetClass::OTHER},
        {"STRING ", DataSetClass::OTHER}, {"UNKNOWN", DataSetClass::OTHER},
    };
    for (const auto& c : cases) EXPECT_EQ(DataSetClass::typeForString(c.name), c.type) << c.name;
    EXPECT_EQ(DataSetClass::typeForString("STRING"), 5);
    EXPECT_EQ(DataSetClass::typeForString("Nope"), 9);
    // Every name typeName writes reads back as its kind.
    for (auto t : {DataSetClass::INT, DataSetClass::LONG, DataSetClass::FLOAT, DataSetClass::DATE,
                   DataSetClass::TIME, DataSetClass::STRING, DataSetClass::RELATION})
        EXPECT_EQ(DataSetClass::typeForString(DataSetClass::typeName(t)), t);
}

TEST(DataSetCreator, AClassFromADescriptionHasItsColumnsAndNoRows) {
    DataSetCreator older('|', DataContent::BOTH, false);
    DataSetClass* cells = older.newClass("CELL");
    cells->addId("INT");
    cells->addParent("BSC");
    cells->addAttributeDef("name", DataSetClass::STRING);
    cells->setXMLAttribute("Length", "40", -1);
    cells->addRelationDef("up", "BSC", DataSetClass::RELATION);
    cells->startNewRow("7");
    cells->addData("north");

    DataSetCreator diff('|', DataContent::BOTH, false);
    DataSetClass* copy = diff.newClass(*cells);
    EXPECT_EQ(copy->className(), "CELL");
    EXPECT_EQ(copy->attributeCount(), 2u);
    EXPECT_EQ(copy->rowCount(), 0u);
    EXPECT_TRUE(diff.isNull());
    // The description is written as the original's.
    const Element a(older.generateElement()), b(diff.generateElement());
    EXPECT_EQ(CvXMLio::writeToString(a->getNamedElement("SCHEMA")),
              CvXMLio::writeToString(b->getNamedElement("SCHEMA")));
}

TEST(DataSetClass, CopiedRowsKeepTheirTextsAndTakeTheChangedMark) {
    DataSetCreator newer('|', DataContent::BOTH, false);
    DataSetClass* cells = newer.newClass("CELL");
    cells->addAttributeDef("name", DataSetClass::STRING);
    cells->addAttributeDef("load", DataSetClass::FLOAT);
    cells->startNewRow("7");
    cells->addData("north");
    cells->addData("1.5");
    cells->setRowParent("3");
    cells->startNewRow("8");
    cells->addData("south");

    DataSetCreator diff('|', DataContent::BOTH, false);
    DataSetClass* copy = diff.newClass(*cells);
    EXPECT_THROW(copy->setObjectChanged(), CvException);
    copy->startNewRow(cells->row(0));
    copy->setObjectChanged();
    copy->startNewRow(cells->row(1));
    ASSERT_EQ(copy->rowCount(), 2u);
    EXPECT_TRUE(copy->row(0).sameTexts(cells->row(0)));
    EXPECT_TRUE(copy->row(0).isChanged());
    EXPECT_EQ(copy->row(0).values(), "north|1.5");
    EXPECT_EQ(copy->row(0).parent(), "3");
    EXPECT_FALSE(copy->row(1).isChanged());
    EXPECT_FALSE(copy->row(1).sameTexts(cells->row(0)));
    EXPECT_THROW(copy->row(2), RWBoundsErr);
    // A copy that is itself copied is a plain row again.
    copy->startNewRow(copy->row(0));
    EXPECT_FALSE(copy->row(2).isChanged());
    // A copied row fills the values it brought: one more value than columns is refused.
    copy->startNewRow(cells->row(1));
    copy->addData("2.5");
    EXPECT_EQ(copy->row(3).values(), "south|2.5");
    EXPECT_THROW(copy->addData("x"), CvException);

    DataSetCreator narrow('|', DataContent::BOTH, false);
    DataSetClass* one = narrow.newClass("CELL");
    one->addAttributeDef("name", DataSetClass::STRING);
    EXPECT_THROW(one->startNewRow(cells->row(0)), CvException);
    EXPECT_EQ(one->rowCount(), 0u);
}

// The text made without the tree is the tree's text, byte for byte, whatever the data set
// holds: every content kind, classes without columns or rows, ids, parents, relations, a
// column attribute replacing one of the description's, used packages, and names and
// values with markup, "]]>", carriage returns, control bytes, DEL and bytes above 127. A
// data set whose rows are written as text as they come gives the same text, at any limit.
TEST(DataSetCreator, TheTextIsTheTreesTextForEveryShapeOfDataSet) {
    const std::string odd = std::string("a]]>b\r\nc\x01\x7f\xe9 & <x> \"q\" 'y'\t") + "]]";
    auto fill = [&odd](DataSetCreator& creator, char separator, int shape) {
        if (shape >= 1) creator.newClass(RWEString());  // no columns, no rows
        if (shape >= 2) {
            DataSetClass* cells = creator.newClass(RWEString(odd));
            cells->addId("INT");
            cells->addParent("BSC");
            cells->addAttributeDef("id", DataSetClass::INT);
            cells->addAttributeDef(RWEString(odd), DataSetClass::STRING);
            cells->setXMLAttribute("Length", "40", -1);
            cells->setXMLAttribute("Type", "CHAR", -1);  // replaces the description's
            cells->addRelationDef("up", "BSC", DataSetClass::RELATION);
            for (int r = 0; r < 5; ++r) {
                cells->startNewRow(RWEString(std::to_string(r) + odd));
                if (r % 2) cells->setRowParent(RWEString("p" + odd));
                cells->addData(RWEString(std::to_string(r)));
                if (r != 3) cells->addData(RWEString(odd + std::string(1, separator) + "]"));
                if (r == 4) cells->addNull();
            }
            cells->startNewRow("empty");
        }
        if (shape >= 3) {
            creator.recordUsedPackage("BSC");
            creator.recordUsedPackage(RWEString(odd));
            DataSetClass* more = creator.newClass("Table1");
            more->addAttributeDef("v", DataSetClass::FLOAT);
            more->startNewRow("0");
            more->addData("1.5");
        }
    };
    for (const DataContent::Content content : {DataContent::SCHEMA, DataContent::DATA, DataContent::BOTH}) {
        for (const char separator : {'\t', '|', '>', ']'}) {
            for (int shape = 0; shape < 4; ++shape) {
                DataSetCreator creator(separator, content, false);
                fill(creator, separator, shape);
                const Element tree(creator.generateElement());
                const std::string expected = CvXMLio::writeToString(tree.get()).str();
                EXPECT_EQ(creator.generateData(-1).str(), expected)
                    << "content " << content << " separator " << separator << " shape " << shape;
                DataSetCreator streamed(separator, content, false);
                streamed.setRowsAsText();
                fill(streamed, separator, shape);
                EXPECT_EQ(streamed.objectCount(), creator.objectCount());
                for (const int limit : {-1, 0, 1, 5, 6, 7, 8})
                    EXPECT_EQ(streamed.generateData(limit), creator.generateData(limit))
                        << "content " << content << " separator " << separator << " shape " << shape
                        << " limit " << limit;
            }
        }
    }
}

// Rows written as text are not kept: reading one back is refused, as is a tree of them.
TEST(DataSetCreator, RowsWrittenAsTextAreNotKept) {
    DataSetCreator creator('|', DataContent::BOTH, false);
    creator.setRowsAsText();
    DataSetClass* cls = creator.newClass("T");
    cls->addAttributeDef("a", DataSetClass::STRING);
    EXPECT_THROW(cls->addData("x"), CvException);  // before the first row
    cls->startNewRow("0");
    cls->addData("x");
    EXPECT_THROW(cls->addData("y"), CvException);  // beyond the last column
    EXPECT_EQ(cls->rowCount(), 1u);
    EXPECT_THROW(cls->row(0), CvException);
    EXPECT_THROW(std::unique_ptr<CvXMLElement>(creator.generateElement()), CvException);
}
