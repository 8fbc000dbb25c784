#include "dicttrans/udcentry.h"

#include <cstring>

#include "kitext/tokenizer.h"

namespace {
const char kLetters[] = "NVUSI";
constexpr char kDel = 0x7F;

void line(RWEString& out, const char* label, const RWEString& value) {
    RWEString padded(label);
    while (padded.length() < 16) padded += ' ';
    out += RWEString("\n\t") + padded + "= " + value;
}
}  // namespace

UDCEntry::UDCEntry(Tokenizer& row, char separator) : _separator(separator) {
    FieldId = getToken(row);
    EntityId = getToken(row);
    Status_ = statusFromString(getToken(row));
    UdcSource = getToken(row);
    CalcSource = getToken(row);
    ErrorMessage = getToken(row);
    ContextId = getToken(row);
    CalcName = getToken(row);
    ElementAggrType = getToken(row);
    TimeAggrType = getToken(row);
    EmitsAggrType = getToken(row);
    Heading1 = getToken(row);
    Heading2 = getToken(row);
    IsComplex = getToken(row);
    CalcSourceAsRead = CalcSource;
    ErrorMessageAsRead = ErrorMessage;
    EmitsAggrTypeAsRead = EmitsAggrType;
    IsComplexAsRead = IsComplex;
    StatusAsRead = Status_;
}

UDCEntry::~UDCEntry() = default;

RWEString UDCEntry::getToken(Tokenizer& row) {
    // A separator inside a value travels as DEL.
    RWEString field = row.next(_separator);
    for (size_t i = 0; i < field.length(); ++i)
        if (field[i] == kDel) field[i] = _separator;
    return field;
}

UDCEntry::Status UDCEntry::statusFromString(const RWEString& text) {
    if (text.isNull() || text[0] == '\0') return I;
    const char* at = std::strchr(kLetters, text[0]);
    return at ? static_cast<Status>(at - kLetters) : I;
}

char UDCEntry::charFromStatus(Status status) {
    return status >= V && status <= I ? kLetters[status] : '\0';
}

RWEString UDCEntry::statusString() const {
    return RWEString(charFromStatus(Status_));
}

void UDCEntry::cvExpression(const RWEString& text) {
    CalcSource = text;
    ErrorMessage = RWEString();
}

void UDCEntry::errorMessage(const RWEString& text) {
    ErrorMessage = text;
    CalcSource = RWEString();
}

int UDCEntry::hasChanged() {
    if (IsComplexAsRead == "U") IsComplex = "U";
    return CalcSource != CalcSourceAsRead || ErrorMessage != ErrorMessageAsRead ||
           Status_ != StatusAsRead || EmitsAggrType != EmitsAggrTypeAsRead ||
           IsComplex != IsComplexAsRead;
}

RWEString UDCEntry::asString() {
    RWEString out;
    line(out, "FieldId", FieldId);
    line(out, "Status", statusString());
    line(out, "ProcessedCount", RWEString(static_cast<int>(ProcessedCount)));
    line(out, "UdcSource", UdcSource);
    line(out, "CalcSource", CalcSource);
    line(out, "ErrorMessage", ErrorMessage);
    line(out, "EntityId", EntityId);
    line(out, "ContextId", ContextId);
    line(out, "CalcName", CalcName);
    line(out, "ElementAggrType", ElementAggrType);
    line(out, "TimeAggrType", TimeAggrType);
    line(out, "EmitsAggrType", EmitsAggrType);
    line(out, "Heading1", Heading1);
    line(out, "Heading2", Heading2);
    line(out, "IsComplex", IsComplex);
    line(out, "Changed", hasChanged() ? "True" : "False");
    // The text ends at its first NUL, as a status N writes one.
    const size_t nul = out.first('\0');
    return nul == RW_NPOS ? out : RWEString(out.data(), nul);
}
