// Query templates: one data-server query held as its QUERY element, whose attribute
// Type names the query type and Id a predefined query or query sequence, with the flag
// that says whether the query runs when the data server starts. The flag is the boolean
// parameter "<Id>.QueryExecuteOnStartup" of the current parameter set, read once when a
// template is made from an element; copies carry it over. Copies are deep.
#pragma once

#include <memory>

#include "kit/collectable.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"

class CvXMLElement;
class RWFile;
class RWvistream;

// The names of the query vocabulary.
class QueryDefinition {
  public:
    virtual ~QueryDefinition();

    static const RWEString QUERY_NODE_NAME;        // "QUERY"
    static const RWEString QUERY_TYPE_NAME;        // "Type"
    static const RWEString QUERY_ID_NAME;          // "Id"
    static const RWEString QUERY_EXEC_ON_STARTUP;  // "QueryExecuteOnStartup"
    static const RWEString QUERY_SEQUENCE_NAME;    // "SEQUENCE"
    static const RWEString QUERY_SET_VALUE_NAME;   // "SET_VALUE"
    static const RWEString QUERY_LASTRUN_NAME;     // "LASTRUN"
    static const RWEString QUERY_DATASET_NAME;     // "DATASET"
};

// Class id 0x5000, name "CvQueryTemplate" in the collectable factory. Persistence is the
// kit's default: a saved template restores as a default one.
class CvQueryTemplate : public RWCollectable {
    RWDECLARE_COLLECTABLE(CvQueryTemplate)
  public:
    // An empty QUERY element, flag false.
    CvQueryTemplate();
    // A deep copy of e; the flag from the current parameter set.
    explicit CvQueryTemplate(const CvXMLElement& e);
    CvQueryTemplate(const CvQueryTemplate& other);
    CvQueryTemplate& operator=(const CvQueryTemplate& other);
    ~CvQueryTemplate() override;

    // Same content (element equality) and same flag.
    bool operator==(const CvQueryTemplate& other) const;
    bool isEqual(const RWCollectable* other) const override;
    // By query id, bytes unsigned; a prefix orders first.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    CvQueryTemplate* clone() const { return new CvQueryTemplate(*this); }

    // The attribute's value, empty when absent.
    RWEString getQueryType() const;
    RWEString getQueryId() const;
    // The type is exactly "SEQUENCE".
    bool isASequence() const;
    const CvXMLElement& getQueryContent() const { return *queryContent; }
    RWEString queryAsString() const;
    bool startupFlag() const { return _startupFlag; }

    void setConfigValues();
    // target := the boolean parameter `key` of the current parameter set (false without
    // one).
    void setBooleanValue(bool& target, const RWEString& key);
    // Non-empty id / type; a trace line otherwise.
    bool queryIdIsValid() const;
    bool queryTypeIsValid() const;
    // Appends a deep copy of e as the last child of the query element.
    void addInteractiveXML(const CvXMLElement& e);

  private:
    bool _startupFlag = false;
    std::unique_ptr<CvXMLElement> queryContent;
};

// Restore a template through the collectable factory; null when the stream held none or
// held an object of another class (which is then destroyed). The caller owns the result.
RWvistream& operator>>(RWvistream& s, CvQueryTemplate*& t);
RWFile& operator>>(RWFile& f, CvQueryTemplate*& t);

// An ordered list that owns its templates: destroying it destroys those still in it;
// clear() empties it without destroying, to hand the templates over.
class CvQueryTemplateList : public RWTPtrOrderedVector<CvQueryTemplate> {
  public:
    CvQueryTemplateList() = default;
    CvQueryTemplateList(const CvQueryTemplateList&) = delete;
    CvQueryTemplateList& operator=(const CvQueryTemplateList&) = delete;
    virtual ~CvQueryTemplateList();
};
