// The dictionary sorter: directions and missing values, keys that break ties, sort
// formats read from and written to form-file entries, failing items, equality.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gwmodel/package.h"
#include "gwmodel/sorter.h"
#include "gwtest.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"

namespace {

// Package P (Name STRING, N INT) with objects named b, (null), a and numbers 1, 2, 1.
struct Named {
    CvPackage p{"P", nullptr};
    Named() {
        p.addAttributeColumn("Name", STRING);
        p.addAttributeColumn("N", INT);
        gwtest::add(p, {{"Name", "b"}, {"N", "1"}});
        gwtest::add(p, {{"Name", ""}, {"N", "2"}});
        gwtest::add(p, {{"Name", "a"}, {"N", "1"}});
    }
    // The names in the sorted order ("-" for null).
    std::vector<std::string> sorted(DictionarySorter& sorter) {
        RWOrdered objects;
        for (CvObjectBody* o : p.objects().objects()) objects.append(o);
        sorter.sort(objects, nullptr);
        std::vector<std::string> names;
        for (size_t i = 0; i < objects.entries(); ++i) {
            auto* o = static_cast<CvObjectBody*>(objects.at(i));
            const RWEString& name = p.column("Name")->segment(o->rowRef().segment)->stringValue(o->rowRef().row);
            names.push_back(name.isNull() ? "-" : name.data());
        }
        return names;
    }
};

std::unique_ptr<FormFileEntry> format(const std::vector<std::vector<const char*>>& items) {
    auto spec = std::make_unique<FormFileEntry>("SORT_FORMAT", 1, 0);
    for (const auto& values : items) {
        FormFileEntry* item = spec->newentry(values[0], nullptr);
        for (size_t i = 1; i < values.size(); ++i) item->addvalue(values[i]);
    }
    return spec;
}

TEST(Sorter, DirectionsAndMissingValues) {
    struct Case {
        std::vector<const char*> item;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {{"ITEM", "Name", "Ascending"}, {"-", "a", "b"}},
        {{"ITEM", "Name", "aScEnDiNg"}, {"-", "a", "b"}},
        {{"ITEM", "Name"}, {"-", "a", "b"}},
        {{"ITEM", "Name", "DESC"}, {"b", "a", "-"}},
        {{"ITEM", "Name", "descending"}, {"b", "a", "-"}},
        {{"ITEM", "Name", ""}, {"b", "a", "-"}},
    };
    for (const Case& c : cases) {
        Named n;
        DictionarySorter sorter(n.p);
        RWEString errors("stale");
        EXPECT_EQ(sorter.addExpressions(format({c.item}).get(), &errors), 1);
        EXPECT_EQ(errors, "");
        EXPECT_EQ(n.sorted(sorter), c.order) << (c.item.size() > 2 ? c.item[2] : "(none)");
    }
}

TEST(Sorter, LaterKeysBreakTies) {
    Named n;
    DictionarySorter sorter(n.p);
    ASSERT_NE(sorter.addExpression("N", 0, nullptr, nullptr), nullptr);
    ASSERT_NE(sorter.addExpression("Name", 1, nullptr, nullptr), nullptr);
    // N descending: 2 first; the two objects with N 1 by name ascending.
    EXPECT_EQ(n.sorted(sorter), (std::vector<std::string>{"-", "a", "b"}));
    sorter.entry(1)->value(0);
    EXPECT_EQ(n.sorted(sorter), (std::vector<std::string>{"-", "b", "a"}));

    // An empty collection or a sorter without keys changes nothing.
    RWOrdered empty;
    sorter.sort(empty, nullptr);
    EXPECT_EQ(empty.entries(), 0u);
    DictionarySorter none(n.p);
    EXPECT_EQ(n.sorted(none), (std::vector<std::string>{"b", "-", "a"}));
}

TEST(Sorter, ItemsSkippedIgnoredAndFailing) {
    Named n;
    DictionarySorter sorter(n.p);
    RWEString errors;
    EXPECT_EQ(sorter.addExpressions(format({{"ITEM"}, {"Item", "N"}, {"ITEM", "Name"}}).get(), &errors), 1);
    EXPECT_EQ(sorter.entries(), 1);

    DictionarySorter failing(n.p);
    EXPECT_EQ(failing.addExpressions(
                  format({{"ITEM", "Nope"}, {"ITEM", "N", "Ascending"}, {"ITEM", "1 +"}}).get(), &errors),
              0);
    EXPECT_EQ(failing.entries(), 1);  // the valid item between them
    const std::string text = errors.data();
    EXPECT_EQ(text.rfind("Error: Unable to add expression \"Nope\" for package P(", 0), 0u) << text;
    // One newline between the messages (the parser's own texts may hold more).
    const size_t second = text.find("\nError: Unable to add expression \"1 +\" for package P(");
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_NE(text[second - 1], '\n');
    EXPECT_NE(text.back(), '\n');

    // Without an error string the failure is traced, whatever the switches.
    tvtest::CaptureStderr err;
    EXPECT_EQ(failing.addExpression("x", 1, nullptr, nullptr), nullptr);
    EXPECT_NE(err.text().find("Error: Unable to add DictionarySortEntry \"x\" ("), std::string::npos)
        << err.text();
    // A null specification is a success and leaves the error string alone.
    RWEString untouched("kept");
    EXPECT_EQ(failing.addExpressions(nullptr, &untouched), 1);
    EXPECT_EQ(untouched, "kept");
}

TEST(Sorter, FormatsReadBackAndEquality) {
    Named n;
    DictionarySorter sorter(n.p);
    EXPECT_EQ(sorter.getExpressions(0), nullptr);
    std::unique_ptr<FormFileEntry> empty(sorter.getExpressions(1));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->name(), "SORT_FORMAT");
    EXPECT_EQ(empty->entries().entries(), 0u);

    sorter.addExpression("Name", 0, nullptr, nullptr);
    sorter.addExpression("N * 2", 1, nullptr, nullptr);
    std::unique_ptr<FormFileEntry> spec(sorter.getExpressions(0));
    ASSERT_TRUE(spec);
    ASSERT_EQ(spec->entries().entries(), 2u);
    RWEString value;
    ASSERT_TRUE(spec->entry(0)->getvalue(value, 1));
    EXPECT_EQ(value, "Descending");
    ASSERT_TRUE(spec->entry(1)->getvalue(value, 0));
    EXPECT_EQ(value, "N * 2");

    DictionarySorter readBack(n.p);
    EXPECT_EQ(readBack.addExpressions(spec.get(), nullptr), 1);
    EXPECT_TRUE(readBack == sorter);
    DictionarySorter copy(sorter);
    EXPECT_TRUE(copy == sorter);
    EXPECT_EQ(n.sorted(copy), n.sorted(sorter));

    CvPackage other("P", nullptr);
    other.addAttributeColumn("Name", STRING);
    other.addAttributeColumn("N", INT);
    DictionarySorter elsewhere(other);
    elsewhere.addExpressions(spec.get(), nullptr);
    EXPECT_TRUE(elsewhere != sorter);
    readBack.entry(1)->value(0);
    EXPECT_TRUE(readBack != sorter);
}

}  // namespace
