// QueryStore: the one store of predefined queries of a data-server process. Query files
// (XML documents whose root holds QUERY elements) and single QUERY elements from the
// configuration are kept as templates under their ids; a QUERY of Type "SEQUENCE" names
// an ordered list of queries stored before it. Definitions are only ever added, and a
// stored template never changes, so what getStoredTemplate and getStoredSequence return
// stays valid for the life of the process. Requests are resolved into copies that the
// caller owns (getQueryTemplates).
//
// Every operation may be called from any thread; the store's lock is held only for the
// look-ups and insertions. Trace levels: "Trace.All", "Trace.Query", "Trace.QueryStore"
// (2 or more: one line per file read) and "Trace.Input", "Trace.QueryStore", "Trace.All"
// (above 1: every resolved template). Error lines are traced whatever the levels.
#pragma once

#include <memory>
#include <vector>

#include "kit/sync.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"

class CvQueryTemplate;
class CvQueryTemplateList;
class CvXMLElement;
class RWOrdered;

class QueryStore : public RWTMonitor<RWMutexLock> {
  public:
    // The process's store, made on first use and never destroyed.
    static QueryStore& getInstance();
    QueryStore(const QueryStore&) = delete;
    QueryStore& operator=(const QueryStore&) = delete;
    virtual ~QueryStore();

    // Reads and stores the definitions of a query file: 1, or 0 on failure (definitions
    // stored before the failure stay). With an expected type, definitions without a type
    // get it and definitions of another type are refused.
    int processQueryFile(const RWEString& file);
    int processQueryFile(const RWEString& file, const RWEString& expectedType);
    // Stores e as a sequence when its Type is "SEQUENCE", else as a plain query; 1 or 0.
    int setPredefinedQuery(const CvXMLElement& e);

    // The stored objects themselves; CvException when the id is unknown.
    CvQueryTemplate* getStoredTemplate(const RWEString& id);
    RWOrdered* getStoredSequence(const RWEString& id);
    bool storedTemplateExists(const RWEString& id);
    bool storedSequenceExists(const RWEString& id);

    // Stores copies of the QUERY children of root; 1, or 0 at the first refused one.
    int extractAndStoreQueries(const CvXMLElement* root, const RWEString& expectedType);
    // Checks the Type of e against the expected type, setting it where that is allowed.
    bool ensureQueryType(CvXMLElement& e, const RWEString& expectedType);
    int storeQueryTemplate(const CvQueryTemplate& t);
    int storeQuerySequence(const CvQueryTemplate& t);
    // Forget every id of plain queries / of sequences, so that they can be defined anew.
    // The templates and member lists stay in the store: what the getters handed out
    // stays valid.
    void clearQueryByIdLookup();
    void clearSequenceByIdLookup();

    // Appends the templates to run for a request to `out` and answers their number (0
    // when none results). A request with an Id gets copies of the stored query, or of the
    // members of the stored sequence, each with copies of the request's SET_VALUE, Id,
    // LASTRUN and DATASET children appended; a request without Id is itself the query.
    // CvException for an unknown id and for a request with neither Id nor Type. On
    // failure `out` is unchanged.
    int getQueryTemplates(const CvXMLElement& request, CvQueryTemplateList& out);
    // Appends copies of the member templates of sequence `id`; 1, or 0 for a nested
    // sequence.
    virtual int buildTemplatesForSequence(const RWEString& id, CvQueryTemplateList& out);
    int setInteractiveXML(const CvQueryTemplate& request, CvQueryTemplateList& list);
    // Hands every template of `from` over to `to`, in order.
    int moveQueryTemplates(CvQueryTemplateList& from, CvQueryTemplateList& to);
    // Copies of the stored templates whose start-up flag is set (sequence headers are not
    // expanded); their number.
    int getStartupQueryTemplates(CvQueryTemplateList& out);
    // A new RWCollectableString (the caller's) with the id of every stored template of
    // that exact type; their number.
    int getQueryIdsForType(const RWEString& type, RWOrdered& out);

  protected:
    // An empty store; programs use getInstance().
    QueryStore();

  private:
    // Ids compare exactly, hashed with the kit's exact string hash.
    struct IdHash {
        size_t operator()(const RWEString& id) const;
    };
    using TemplateMap = RWTValHashMap<RWEString, CvQueryTemplate*, IdHash>;
    using SequenceMap = RWTValHashMap<RWEString, RWOrdered*, IdHash>;

    // Adds a clone of t under id; the caller holds the lock and has checked the id.
    void _storeQueryTemplate(const CvQueryTemplate& t, const RWEString& id);

    std::unique_ptr<CvQueryTemplateList> storedTemplates;
    TemplateMap queryByIdLookup;
    std::vector<std::unique_ptr<RWOrdered>> storedSequences;  // member lists, owning their ids
    SequenceMap sequenceByIdLookup;
};
