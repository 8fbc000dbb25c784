// DataQuery: one request element (QUERY with Type) with its caching and format settings,
// its own parameter set (SET_VALUE values over the global set) and its result handle. The
// base of every query kind.
#pragma once

#include <memory>

#include "domtree/xmlelement.h"
#include "hubcore/cachedata.h"
#include "hubcore/querykey.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "paramsets/xmlcu.h"

class CVConfiguration;
class DataServerContext;
class FormFileEntry;
class RWOrdered;

class DataQuery {
  public:
    static const char* const NULL_EVENT_ID_DEFINITION;  // "<no name defined>"

    // The most SET_VALUE directives one request may carry ("DataServer.MaxSetValues",
    // 10,000 unless set above 0), and the refusal of a request that carries `count`.
    static long maxSetValues();
    static void checkSetValues(size_t count);
    // The same for the SET_VALUE children of a request element (of each query of a
    // QUERYLIST), before anything copies it.
    static void checkSetValues(const CvXMLElement& request);

    explicit DataQuery(RWEString type);
    DataQuery(RWEString type, RWEString spec);
    DataQuery(const DataQuery& other);
    DataQuery& operator=(const DataQuery&) = delete;
    virtual ~DataQuery();

    virtual bool operator==(const DataQuery& other) const;
    virtual int readEntry(CvXMLElement& request);
    virtual void setValues();
    virtual RWEString id(DataServerContext& context);
    RWEString id(DataServerContext& context) const;
    virtual int validate() { return 1; }
    virtual char dataSeparator() { return _dataSeparator; }
    virtual int sendUnchangedData() { return 0; }
    virtual int run(DataServerContext&) { return 0; }
    virtual DataQuery* copy() const;
    virtual FormFileEntry* generateDescriptionEntry();
    virtual const char* incomingSyntax();
    virtual RWTime validUntil() { return RWTime(0UL); }
    virtual void normalizeQuery();
    virtual int parametersUsed(RWOrdered& names);
    virtual void setVariable(CvXMLElement& directive);
    virtual void checkVariableSetting(RWEString& name, RWEString& value);
    virtual int preserveLastRunEntry() { return 0; }

    RWEString queryType() const;
    RWEString specifier() const;
    RWEString definedId();
    RWTime lastRun() const { return _lastRun; }
    int noCache() const { return _noCache; }
    void noCache(int flag) { _noCache = static_cast<char>(flag != 0); }
    int forceRerun() const { return _forceRerun; }
    void forceRerun(int flag) { _forceRerun = static_cast<char>(flag != 0); }
    int lockInCache() const { return _lockInCache; }
    int executeOnStartup() const { return _executeOnStartup; }
    int substituteParameters() const { return _substituteParameters; }
    int cdataWrap() const { return _cdataWrap; }
    RWEString dataContent() const { return _content; }
    int needPadding();
    CacheData data() const { return _data; }
    void data(const CacheData& result);
    void addRawString(DataServerContext& context, RWEString text);
    RWEString stringFromElement(CvXMLElement* element);
    // The text of an element as one shell word per parameter value, for command texts.
    RWEString commandFromElement(CvXMLElement* element);
    static RWEString elementAttributes(CvXMLElement* element);
    RWEString idFromElement(CvXMLElement* element, const char** names);
    // The same parts, added to a cache key as they are made.
    void idFromElement(QueryKey& id, CvXMLElement* element, const char** names);
    void setBooleanValue(char& flag, RWCString name);
    void attributeToCDATA(CvXMLElement& element, RWEString name, RWEString attribute);
    void expandElementParameters(const RWEString& name);

    // Whether the request comes from the server's configuration (a stored query) rather
    // than from a client; only such requests may read FILE parts. Set before readEntry.
    void fromConfiguration(int flag) { _origin = flag ? XMLCU::configuredElement : XMLCU::clientElement; }
    int fromConfiguration() const { return _origin == XMLCU::configuredElement; }

    CvXMLElement& request() { return _request; }
    const CvXMLElement& request() const { return _request; }
    CVConfiguration& configuration() { return *_configuration; }

  protected:
    CvXMLElement _request;
    CacheData _data;
    RWTime _lastRun{0UL};
    std::unique_ptr<CVConfiguration> _configuration;
    RWEString _content;
    char _noCache = 0;
    char _forceRerun = 1;
    char _lockInCache = 0;
    char _executeOnStartup = 0;
    char _dataSeparator = '\t';
    char _substituteParameters = 1;
    char _cdataWrap = 1;
    XMLCU::Origin _origin = XMLCU::clientElement;
};
