// The instance name reader fed a data-server answer: names into "reportName" of the objects
// by id, unknown ids ignored, a later row replacing an earlier one, a non-number read as 0,
// and packages that cannot take names left alone.
#include "reportcore/instancenamereader.h"

#include <gtest/gtest.h>

#include <string>

#include "gwmodel/indexes.h"
#include "hubclient/xmlresponse.h"
#include "testsupport/instancepackagefixture.h"

namespace {

using instancefixture::instanceGateway;

// A data set answer of one class with one object per row.
void feed(CvPackage* package, std::initializer_list<const char*> rows) {
    std::string text = "<RESPONSE><DATASET Separator=\"|\"><DATA>";
    for (const char* r : rows) text += std::string("<OBJECT Class=\"Names\"><![CDATA[") + r + "]]></OBJECT>";
    text += "</DATA></DATASET></RESPONSE>";
    InstanceNameReader reader(package);
    XMLResponse parser(&reader);
    parser.parse(text.c_str(), FlatXMLResponse::START);
}

// The reportName of the object with that id (found through the index "Id"); "(none)"
// without such an object.
std::string nameOf(CvPackage* package, int id) {
    CvIntKey key(id, nullptr);
    CvObjectBody* object = package->findIndex("Id")->find(&key);
    if (!object) return "(none)";
    const CvRowRef row = object->rowRef();
    return package->column("reportName")->segment(row.segment)->stringValue(row.row).data();
}

TEST(InstanceNameReader, WritesNamesByIdTheLastRowWinning) {
    auto gateway = instanceGateway({{0, 20, 0, "", "", "0", ""},
                                    {7, 20, 0, "", "", "7", ""},
                                    {8, 20, 0, "old", "", "8", ""},
                                    {9, 20, 0, "untouched", "", "9", ""}});
    CvPackage* package = gateway->findPackage("Instance");
    feed(package, {"7|North", "8|South", "7|Nord", "99|Nobody", "x12|Zero"});
    EXPECT_EQ(nameOf(package, 7), "Nord");
    EXPECT_EQ(nameOf(package, 8), "South");
    EXPECT_EQ(nameOf(package, 9), "untouched");
    EXPECT_EQ(nameOf(package, 0), "Zero");  // "x12" reads as 0
    EXPECT_EQ(nameOf(package, 99), "(none)");
}

TEST(InstanceNameReader, APackageThatCannotTakeNamesReceivesNothing) {
    // No "reportName" column.
    auto plain = instanceGateway({{7, 20, 0, "", "", "7", ""}}, "reportName");
    feed(plain->findPackage("Instance"), {"7|North"});
    EXPECT_EQ(plain->findPackage("Instance")->column("reportName"), nullptr);
    // No unique index.
    auto shared = instanceGateway({{7, 20, 0, "kept", "", "7", ""}}, "", false);
    CvPackage* package = shared->findPackage("Instance");
    ASSERT_EQ(package->getUniqueIndex(), nullptr);
    feed(package, {"7|North"});
    EXPECT_EQ(nameOf(package, 7), "kept");
    // A null package.
    feed(nullptr, {"7|North"});
}

}  // namespace
