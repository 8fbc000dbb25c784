// Readers of the answers of XML database requests, for the tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"

using Element = std::unique_ptr<CvXMLElement>;

// A DATASET answer: its classes in order, each with its members ("name:TYPE" and
// ":Length" when described) and its rows (ids and the row texts).
struct DataSetAnswer {
    struct Class {
        std::string name;
        std::vector<std::string> members;
        std::vector<std::string> ids;
        std::vector<std::string> rows;
    };
    std::string separator;
    std::vector<Class> classes;

    explicit DataSetAnswer(const CvXMLElement& dataset) {
        EXPECT_EQ(dataset.getNodeName(), "DATASET");
        separator = dataset.getAttribute("Separator").str();
        std::map<std::string, size_t> byName;
        const RWOrdered defined = dataset.getNamedElements("SCHEMA.CLASS");
        for (size_t i = 0; i < defined.entries(); ++i) {
            const auto* c = static_cast<const CvXMLElement*>(defined.at(i));
            Class cls;
            cls.name = c->getAttribute("Name").str();
            const RWOrdered members = c->getNamedElements("DATAMEMBER");
            for (size_t m = 0; m < members.entries(); ++m) {
                const auto* member = static_cast<const CvXMLElement*>(members.at(m));
                std::string text =
                    member->getAttribute("Name").str() + ":" + member->getAttribute("Type").str();
                if (member->getAttributeNode("Length"))
                    text += ":" + member->getAttribute("Length").str();
                cls.members.push_back(text);
            }
            byName[cls.name] = classes.size();
            classes.push_back(cls);
        }
        const RWOrdered objects = dataset.getNamedElements("DATA.OBJECT");
        for (size_t i = 0; i < objects.entries(); ++i) {
            const auto* o = static_cast<const CvXMLElement*>(objects.at(i));
            const auto at = byName.find(o->getAttribute("Class").str());
            if (at == byName.end()) {
                ADD_FAILURE() << "row of an undescribed class " << o->getAttribute("Class");
                continue;
            }
            classes[at->second].ids.push_back(o->getAttribute("Id").str());
            classes[at->second].rows.push_back(o->getCharacterDataString().str());
        }
    }
};

// The message of the CvException that `f` throws ("no exception" when none).
template <class F>
std::string thrownMessage(F f) {
    try {
        f();
    } catch (const CvException& e) {
        return e.message().data();
    }
    return "no exception";
}
