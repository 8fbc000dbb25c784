// Lookup definitions: what one lookup table is (its name, its gateway definition document,
// the file that document came from, and how long a loaded copy may be used), and the
// maker of the table's instances.
#pragma once

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvLookupInstanceBody;

// The name is the collectable string: equality and hash are those of the name (exact case).
class CvLookupDef : public RWCollectableString {
  public:
    explicit CvLookupDef(const RWEString& name);
    ~CvLookupDef() override;

    // A new instance, created now and not loaded; nothing is built or read.
    virtual SmartPtr<CvLookupInstanceBody> createLookupInstance() = 0;

    RWEString name() const { return RWEString(static_cast<const RWCString&>(*this)); }
    const RWEString& definitionText() const { return _definitionText; }
    void definitionText(const RWEString& text) { _definitionText = text; }
    // Seconds: -1 expired at once, 0 and below (other than -1) never, else the lifetime.
    int timeout() const { return _timeout; }
    void timeout(int seconds) { _timeout = seconds; }

  private:
    RWEString _definitionText;
    int _timeout = 0;
};

// A table held in a gateway built from the definition text.
class CvGatewayLookupDef : public CvLookupDef {
  public:
    explicit CvGatewayLookupDef(const RWEString& name);
    ~CvGatewayLookupDef() override;

    SmartPtr<CvLookupInstanceBody> createLookupInstance() override;

    // The gateway definition file as written in the manager definition file; empty when
    // the text was given directly.
    const RWEString& fileName() const { return _fileName; }
    void fileName(const RWEString& name) { _fileName = name; }

  private:
    RWEString _fileName;
};
