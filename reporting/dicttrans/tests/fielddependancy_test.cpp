// The field dependencies of a dictionary: what calculations use, the rows of each half of
// cvd_dict_field_depend, and their replacement in one transaction.
#include "dicttrans/fielddependancy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dictfixture.h"
#include "dictmodel/attributes.h"
#include "domtree/xmlelement.h"
#include "testing/capture.h"

namespace {

using dictfixture::rows;

std::vector<std::string> insertRows(const FieldDependancyManager& m, int udc) {
    SmartPtr<CvXMLElement> insert = m.buildDBInsert(udc);
    std::vector<std::string> out;
    const RWOrdered objects = insert->getNamedElements("DATA.OBJECT");
    for (size_t i = 0; i < objects.entries(); ++i)
        out.emplace_back(static_cast<CvXMLElement*>(objects.at(i))->getCharacterDataString().data());
    return out;
}

std::vector<std::string> children(const FieldDependancyManager& m, const char* id) {
    std::vector<std::string> out;
    if (FieldDependancy* d = m.find(id)) {
        RWOrdered list;
        d->getFields(list);
        for (size_t i = 0; i < list.entries(); ++i)
            out.emplace_back(static_cast<RWCollectableString*>(list.at(i))->data());
    }
    return out;
}

TEST(FieldDependancies, CalculationsRecordTheCalculationsTheyUseOnce) {
    auto dictionary = dictfixture::dictionary();
    FieldDependancyManager m;
    m.update(dictionary->findContextByUse("R"));
    EXPECT_EQ(children(m, "10"), std::vector<std::string>{"9"}) << "c9 twice, Drops is no calculation";
    EXPECT_TRUE(children(m, "9").empty());
    EXPECT_TRUE(children(m, "11").empty()) << "a self-reference records nothing";
    EXPECT_NE(m.find("5"), nullptr);
    EXPECT_NE(m.find("7"), nullptr);
    // Ids sorted as text: 10 before 9.
    EXPECT_EQ(insertRows(m, 0), (std::vector<std::string>{"|10|0", "10|9|0", "|11|0", "|5|0", "|6|0", "|7|0",
                                                          "|8|0", "|9|0"}));
    EXPECT_TRUE(insertRows(m, 1).empty());

    // A system field keeps its flag; UDC entries go with clearUDCs; an empty child gives
    // no row.
    EXPECT_EQ(m.create("9", 1)->isUDC(), 0);
    m.create("200", 1)->addChildField("");
    m.addDependancy("200", "9");
    EXPECT_EQ(insertRows(m, 1), (std::vector<std::string>{"|200|1", "200|9|1"}));
    m.clearUDCs();
    EXPECT_EQ(m.find("200"), nullptr);
    EXPECT_NE(m.find("9"), nullptr);
}

TEST(FieldDependancies, StaleAttributeIndexIsFoundByName) {
    auto dictionary = dictfixture::dictionary();
    PREntityContext* cell = dictionary->findEntityContext("1", "10");
    auto* c10 = dynamic_cast<PRCalculationAttribute*>(cell->attributeFromName("c10"));
    ASSERT_NE(c10, nullptr);
    // Attributes added after the build shift the indexes the compiled references recorded.
    for (const char* name : {"A0", "A1", "A2", "Ab", "Ac"})
        cell->addAttribute(name, INT, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", "", CvRepository::DATABASE);
    FieldDependancyManager m;
    EXPECT_TRUE(m.processField(c10, 0));
    EXPECT_EQ(children(m, "10"), std::vector<std::string>{"9"});
}

class FieldDependancyDb : public dictfixture::DictDb {
  protected:
    DbConnectionDef db() const { return DbConnectionDef::fromEnvironment(); }
    std::vector<std::string> tableRows() {
        return rows(admin, "select coalesce(parent_field_id::text, '') || '|' || child_field_id || '|' || is_udc "
                           "from cvd_dict_field_depend");
    }
};

TEST_F(FieldDependancyDb, EachHalfIsReplacedAloneAndAFailureKeepsThePreviousRows) {
    auto dictionary = dictfixture::dictionary();
    FieldDependancyManager m;
    m.update(dictionary->findContextByUse("R"));
    m.create("300", 1);
    m.addDependancy("300", "10");
    m.updateDB(db(), 0);
    const std::vector<std::string> system{"10|9|0", "|10|0", "|11|0", "|5|0", "|6|0", "|7|0", "|8|0", "|9|0"};
    EXPECT_EQ(tableRows(), system);
    m.updateDB(db(), 1);
    std::vector<std::string> both = system;
    both.insert(both.end(), {"300|10|1", "|300|1"});
    std::sort(both.begin(), both.end());
    EXPECT_EQ(tableRows(), both);
    m.updateDB(db(), 0);  // again: replaced, not doubled
    EXPECT_EQ(tableRows(), both);

    // A row the table refuses fails the whole replacement after the delete: the half stays
    // as it was.
    dictfixture::run(admin, "alter table cvd_dict_field_depend add constraint no999 check (child_field_id <> 999)");
    m.clearUDCs();
    m.create("301", 1);
    m.create("999", 1);
    tvtest::CaptureStderr err;
    m.updateDB(db(), 1);
    EXPECT_NE(err.text().find("Update failed: "), std::string::npos) << err.text();
    EXPECT_EQ(tableRows(), both);

    // Duplicate rows are refused by the table itself.
    RWDBResult dup = admin.executeSql("insert into cvd_dict_field_depend values (null, 5, 0)");
    EXPECT_FALSE(dup.isValid());
}

TEST_F(FieldDependancyDb, TwoWritersOfTheSystemHalfLeaveOneSet) {
    auto dictionary = dictfixture::dictionary();
    FieldDependancyManager first, second;
    first.update(dictionary->findContextByUse("R"));
    second.update(dictionary->findContextByUse("R"));
    tvtest::CaptureStderr err;
    for (int round = 0; round < 5; ++round) {
        std::thread a([&] { first.updateDB(db(), 0); });
        std::thread b([&] { second.updateDB(db(), 0); });
        a.join();
        b.join();
    }
    EXPECT_EQ(err.text().find("Update failed: "), std::string::npos) << err.text();
    EXPECT_EQ(tableRows(), (std::vector<std::string>{"10|9|0", "|10|0", "|11|0", "|5|0", "|6|0", "|7|0", "|8|0", "|9|0"}));
}

}  // namespace
