// Lookup definition loaders: definitions from a lookup manager definition file (an XML
// document of SOURCE elements holding DEFINITION elements with Name, Filename and Timeout),
// from one gateway definition file, or from a text; each definition goes to the manager,
// which owns it from then on. Every failure throws CvException; definitions handed over
// before a failure stay with the manager.
#pragma once

#include "kitext/rwestring.h"

class CvLookupManager;

class CvLookupDefLoader {
  public:
    // The manager is not owned.
    explicit CvLookupDefLoader(CvLookupManager* manager) : _manager(manager) {}
    virtual ~CvLookupDefLoader();

    virtual void loadFromLookupManagerDefFile(const RWEString& path) = 0;
    virtual void loadFromFile(const RWEString& name, const RWEString& fileName, int timeout) = 0;
    virtual void loadFromString(const RWEString& name, const RWEString& definitionText,
                                int timeout) = 0;

  protected:
    // Hands the definition to the manager ("Lookup manager is not specified." without one).
    void handOver(class CvLookupDef* def);
    CvLookupManager* _manager;
};

class CvGatewayLookupDefLoader : public CvLookupDefLoader {
  public:
    using CvLookupDefLoader::CvLookupDefLoader;

    // `path` is expanded ("${NAME}" references); the gateway definition files it names are
    // opened as written. Only regular files are read.
    void loadFromLookupManagerDefFile(const RWEString& path) override;
    void loadFromFile(const RWEString& name, const RWEString& fileName, int timeout) override;
    // The text is not examined.
    void loadFromString(const RWEString& name, const RWEString& definitionText,
                        int timeout) override;

    // The Timeout attribute's number as atoi reads it (blanks, a sign, digits up to the first
    // other character; none gives 0), clamped to the int range.
    static int timeoutOf(const RWEString& text);
};
