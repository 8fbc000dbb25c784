#include "kitext/fieldwriter.h"

#include <ostream>

#include "kitext/stringcollection.h"

FieldWriter::FieldWriter() = default;
FieldWriter::~FieldWriter() = default;

void FieldWriter::addFieldIndex(int i) {
    fields_.push_back(i);
}

void FieldWriter::write(std::ostream& out, RWEStringCollection& record) const {
    for (size_t k = 0; k < fields_.size(); ++k) {
        if (k > 0) out << '\t';
        if (fields_[k] >= 0) out << record(fields_[k]);
    }
}
