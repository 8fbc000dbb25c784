// CvException: the exception of the whole system. A message plus five optional display
// texts (context, originator, code, vendor message, trace message) laid out by asString().
#pragma once

#include "kit/exceptions.h"
#include "kitext/rwestring.h"

class CvException : public RWTHRxmsg {
  public:
    explicit CvException(const RWCString& message);
    explicit CvException(const char* message);
    // Wraps a kit error; the originator becomes "RogueWave".
    explicit CvException(const RWxmsg& kitError);
    CvException(const CvException&) = default;
    CvException& operator=(const CvException&) = default;
    ~CvException() override;

    void raise() const override;
    RWTHRxmsg* clone() const override;

    // Appends a line of context (a newline is added unless the context ends with one).
    void context(const RWEString& line);
    RWEString context() const { return _context; }
    RWEString originator() const { return _originator; }
    void originator(const RWEString& text) { _originator = text; }
    RWEString code() const { return _code; }
    void code(const RWEString& text) { _code = text; }
    RWEString vendorMessage() const { return _vendorMessage; }
    void vendorMessage(const RWEString& text) { _vendorMessage = text; }
    RWEString traceMessage() const { return _traceMessage; }
    void traceMessage(const RWEString& text) { _traceMessage = text; }

    RWEString asString() const;

  private:
    void traceConstruction() const;

    RWEString _context;
    RWEString _originator;
    RWEString _code;
    RWEString _vendorMessage;
    RWEString _traceMessage;
};

// Thrown for wrong command lines. raise() and clone() produce a plain CvException.
class CvUsageException : public CvException {
  public:
    explicit CvUsageException(const RWCString& message) : CvException(message) {}
    ~CvUsageException() override;
};
