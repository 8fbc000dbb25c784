// UDCEntry: one user-defined counter as the dictionary stores it, with what its validation
// found, and the comparison that tells whether the results must be written back.
//
// A row holds fourteen fields at one separator: FieldId, EntityId, the status letter,
// UdcSource, CalcSource, ErrorMessage, ContextId, CalcName, ElementAggrType, TimeAggrType,
// EmitsAggrType, Heading1, Heading2, IsComplex. A DEL (0x7F) inside a field stands for the
// separator itself and is turned back into it.
#pragma once

#include <cstdint>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvExpCalcDef;
class Tokenizer;

class UDCEntry : public RWCollectable {
  public:
    // The status letters, in the order of the letter table "NVUSI". N is only read: it has
    // no letter on output.
    enum Status : int32_t { N = 0, V = 1, U = 2, S = 3, I = 4 };

    UDCEntry(Tokenizer& row, char separator);
    ~UDCEntry() override;

    // The next field up to the separator, each DEL turned into the separator.
    RWEString getToken(Tokenizer& row);
    // The status whose letter starts the text; I for an empty text or another letter.
    static Status statusFromString(const RWEString& text);
    // The letter of V, U, S and I; NUL for N and for any other value.
    static char charFromStatus(Status status);
    // One character: charFromStatus(status()).
    RWEString statusString() const;

    Status status() const { return Status_; }
    void status(Status s) { Status_ = s; }
    int isValid() const { return Status_ == V; }

    // A valid formula's rewritten text: CalcSource, with no error message.
    void cvExpression(const RWEString& text);
    // Why the formula is invalid: ErrorMessage, with no calculation source.
    void errorMessage(const RWEString& text);
    void isComplex(const RWEString& text) { IsComplex = text; }
    void emitsAggrType(const RWEString& text) { EmitsAggrType = text; }
    void triedProcessing() { ++ProcessedCount; }
    int processed() const { return ProcessedCount; }
    CvExpCalcDef* calcDef() const { return _calcDef; }
    void calcDef(CvExpCalcDef* def) { _calcDef = def; }
    char separator() const { return _separator; }

    // Whether CalcSource, ErrorMessage, Status, EmitsAggrType or IsComplex differ from the
    // row as read. A row read with complexity "U" keeps "U" (set here), so the complexity
    // found by validation is then neither a change nor written back.
    int hasChanged();
    // Sixteen lines "\n\t" + label padded to 16 + "= " + value, ending with Changed
    // (True/False, through hasChanged); cut at the first NUL, so an entry in status N ends
    // right after the Status label.
    RWEString asString();

    RWEString FieldId;
    RWEString EntityId;
    RWEString ContextId;
    RWEString CalcName;
    RWEString ElementAggrType;
    RWEString TimeAggrType;
    RWEString EmitsAggrType;
    RWEString Heading1;
    RWEString Heading2;
    RWEString UdcSource;
    RWEString CalcSource;
    RWEString ErrorMessage;
    RWEString IsComplex;
    Status Status_ = I;

    // The values as read from the row, compared by hasChanged.
    RWEString CalcSourceAsRead;
    RWEString ErrorMessageAsRead;
    RWEString EmitsAggrTypeAsRead;
    RWEString IsComplexAsRead;
    Status StatusAsRead = I;

    int32_t ProcessedCount = 0;

  private:
    CvExpCalcDef* _calcDef = nullptr;  // not owned
    char _separator;
};
