#include "sysutil/doublevalue.h"

#include "kitext/exception.h"

double DoubleValue::value() const {
    if (null_) throw CvException("DoubleValue. Access not allowed to a null value.");
    return value_;
}

RWEString DoubleValue::asString() const {
    if (null_) return RWEString("   <null>");
    return RWEString(value_, "%9.6lf");
}

namespace {
template <class Op>
DoubleValue combine(const DoubleValue& a, const DoubleValue& b, Op op) {
    if (a.isNull() || b.isNull()) return DoubleValue();
    return DoubleValue(op(a.value(), b.value()));
}
}  // namespace

DoubleValue operator+(const DoubleValue& a, const DoubleValue& b) {
    return combine(a, b, [](double x, double y) { return x + y; });
}
DoubleValue operator-(const DoubleValue& a, const DoubleValue& b) {
    return combine(a, b, [](double x, double y) { return x - y; });
}
DoubleValue operator*(const DoubleValue& a, const DoubleValue& b) {
    return combine(a, b, [](double x, double y) { return x * y; });
}
DoubleValue operator/(const DoubleValue& a, const DoubleValue& b) {
    return combine(a, b, [](double x, double y) { return x / y; });
}

const RWEString DataContent::_xmlFormatString_("XML");
const RWEString DataContent::_ffeFormatString_("FFE");
const RWEString DataContent::_bothContentString_("BOTH");
const RWEString DataContent::_schemaContentString_("SCHEMA");
const RWEString DataContent::_dataContentString_("DATA");

DataContent::Format DataContent::formatFromString(const RWEString& text) {
    return text.compareTo(_ffeFormatString_, RWCString::ignoreCase) == 0 ? FFE : XML;
}

const RWEString& DataContent::stringFromFormat(Format format) {
    return format == FFE ? _ffeFormatString_ : _xmlFormatString_;
}

DataContent::Content DataContent::contentFromString(const RWEString& text) {
    if (text.compareTo(_schemaContentString_, RWCString::ignoreCase) == 0) return SCHEMA;
    if (text.compareTo(_dataContentString_, RWCString::ignoreCase) == 0) return DATA;
    return BOTH;
}

const RWEString& DataContent::stringFromContent(Content content) {
    if (content == SCHEMA) return _schemaContentString_;
    if (content == DATA) return _dataContentString_;
    return _bothContentString_;
}
