// Packages written out: XML schema and repository description, template text that reads
// back to the same package, and the catalogue's answer for an unknown attribute.
#include <gtest/gtest.h>

#include <sstream>

#include "dbext/dbdescriptors.h"
#include "domtree/xmlelement.h"
#include "formula/traversal.h"
#include "gatewaytest.h"

namespace {

using gwtest::makePackage;

std::vector<std::pair<std::string, std::string>> members(const CvXMLElement& e, const char* attr) {
    std::vector<std::pair<std::string, std::string>> out;
    int i = 0;
    while (CvXMLElement* m = e.getElement(i, "DATAMEMBER"))
        out.emplace_back(m->getAttribute("Name").data(), m->getAttribute(attr).data());
    return out;
}

class Output : public ::testing::Test {
  protected:
    std::ostringstream errors;
    std::unique_ptr<AttributeFactory> p = makePackage(
        "p { STRING Id ALIAS t.id INT n ALIAS t.n FLOAT x NOREAD DATE d ALIAS t.d STRING s ALIAS \"upper(s)\" }",
        errors);
};

TEST_F(Output, SchemaNamesEveryColumnWithItsTypeAndRelationsAsStrings) {
    auto r = makePackage("r { STRING Id INT n FLOAT x DATE d STRING s RELATION r q }", errors);
    CvXMLElement root(nullptr, "SCHEMA");
    r->xmlSchema(&root);
    EXPECT_EQ(members(root, "Type"),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Id", "STRING"}, {"n", "INT"}, {"x", "FLOAT"}, {"d", "DATE"}, {"s", "STRING"}, {"r", "STRING"}}));
}

TEST_F(Output, RepositoryOfADatabasePackageMasksThePassword) {
    p->addRepositoryDefinition(std::make_unique<RepositoryDefinition>(REPOSITORY_DATABASE, "p", "PM", errors));
    p->condition("n > 3");
    DatabaseDescriptors descriptors("test");
    ASSERT_NE(descriptors.createAndInsert("PM\tsrv\tpmdb\tscott\tsecret"), nullptr);
    p->databaseDescriptors(&descriptors);
    CvXMLElement repo(nullptr, "REPOSITORY");
    p->xmlRepository(&repo, 0);
    // NOREAD columns are left out; an alias string stands for the table and column.
    EXPECT_EQ(members(repo, "Alias"), (std::vector<std::pair<std::string, std::string>>{
                                          {"Id", "t.id"}, {"n", "t.n"}, {"d", "t.d"}, {"s", "upper(s)"}}));
    EXPECT_EQ(repo.getAttribute("Condition"), RWEString("n > 3"));
    EXPECT_EQ(repo.getAttribute("SID"), RWEString("pmdb"));
    EXPECT_EQ(repo.getAttribute("User"), RWEString("scott"));
    EXPECT_EQ(repo.getAttribute("Password"), RWEString(AttributeFactory::_passwordMask));
    EXPECT_EQ(repo.getAttribute("File"), RWEString());

    CvXMLElement only(nullptr, "REPOSITORY");
    p->xmlRepository(&only, 1);
    EXPECT_EQ(only.getAttributeCount(), 0);
    p->databaseDescriptors(nullptr);
}

TEST_F(Output, RepositoryOfAnAsciiPackageNamesItsFile) {
    CvXMLElement repo(nullptr, "REPOSITORY");
    p->addRepositoryDefinition(std::make_unique<RepositoryDefinition>(REPOSITORY_ASCII, "p", "p.dat", errors));
    p->xmlRepository(&repo, 0);
    EXPECT_EQ(repo.getAttribute("File"), RWEString("p"));
    EXPECT_EQ(members(repo, "Alias").front(), (std::pair<std::string, std::string>{"Id", ""}));
    p->dataFileName("/data/p.dat");
    CvXMLElement again(nullptr, "REPOSITORY");
    p->xmlRepository(&again, 0);
    EXPECT_EQ(again.getAttribute("File"), RWEString("/data/p.dat"));
    EXPECT_EQ(again.getAttribute("Condition"), RWEString());
}

TEST_F(Output, TemplateReadsBackToTheSamePackageAndIsWrittenOnce) {
    p->condition("n > 3");
    p->replayCondition("n > 4");
    std::ostringstream ascii;
    p->writeTemplateDefinitions(ascii, 0);
    // Conditions belong to database packages only.
    EXPECT_EQ(ascii.str().find("CONDITION"), std::string::npos);
    const std::string text = ascii.str();
    ASSERT_EQ(text.rfind("PACKAGE p\n{\n", 0), 0u) << text;
    auto back = makePackage(text.substr(8).c_str(), errors);
    EXPECT_TRUE(*back == *p) << text;

    std::ostringstream twice;
    p->writeTemplateDefinitions(twice, 0);
    EXPECT_EQ(twice.str(), "");

    p->templateWritten(0);
    p->addRepositoryDefinition(std::make_unique<RepositoryDefinition>(REPOSITORY_DATABASE, "p", "PM", errors));
    std::ostringstream database;
    p->writeTemplateDefinitions(database, 2);
    const std::string db = database.str();
    EXPECT_EQ(db.rfind("  PACKAGE p\n  {\n    STRING\tId", 0), 0u) << db;
    EXPECT_NE(db.find("  }\nCONDITION\n\"n > 3\"\n\nREPLAY_CONDITION\n\"n > 4\"\n\n"), std::string::npos) << db;
}

TEST_F(Output, AnUnknownAttributeGivesNoSpecAndItsReason) {
    RWEString title, text;
    EXPECT_EQ(p->generateSpec("nope", &title, &text, 0, 0, 0), nullptr);
    EXPECT_EQ(title, RWEString("Attribute Spec Invalid"));
    EXPECT_EQ(text, RWEString("nope is not a valid attribute"));
    std::unique_ptr<TraversalSpec> spec(p->generateSpec("n", nullptr, nullptr, 0, 0, 0));
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->attrIndex(), 1);
    EXPECT_TRUE(spec->numeric());
}

TEST_F(Output, DatabaseLookupNeedsADescriptorOfThePackagesDatabase) {
    EXPECT_EQ(p->getDatabase(0), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(p->getDatabase(1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: AttributeDictionary::getDatabase()\n       Cannot find databaseDescriptor for database, DEFAULT.\n");
    EXPECT_EQ(p->dictionaryWritability(), 0);
}

}  // namespace
