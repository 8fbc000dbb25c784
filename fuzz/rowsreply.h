// A query interface answering every query with the input's lines as "Table1" rows of one
// DATASET (at most 64 lines), as a data server answers a select.
#pragma once

#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "qiface/xmlqueryinterface.h"

namespace fuzz {

class RowsReply : public XMLQueryInterface {
  public:
    explicit RowsReply(const std::string& rows) : _rows(rows) {}
    CvXMLElement* executeQuery(CvXMLElement&) override {
        auto root = std::make_unique<CvXMLElement>(nullptr, "RESPONSE");
        CvXMLElement* data = root->appendElement("DATASET")->appendElement("DATA");
        for (const std::string& row : split(_rows, '\n', 64)) {
            CvXMLElement* object = data->appendElement("OBJECT");
            object->setAttribute("Class", "Table1", 1);
            object->appendCharacterData(RWEString(row.data(), row.size()));
        }
        return root.release();
    }

  private:
    std::string _rows;
};

}  // namespace fuzz
