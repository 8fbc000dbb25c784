// The statements of the report program's scenario and instance work: one DB request each,
// values always bound, replies read as rows split at '|'.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvException;
class CvXMLElement;
class PREntityInstance;
class RWEStringCollection;
class XMLQueryInterface;

namespace cfgreport {

struct BoundValue {
    const RWEString& type;  // CvXMLQuery::_INT or _STRING
    RWEString value;
};

// Without values the plain form; with values the OSQL form, one bind per marker in order.
SmartPtr<CvXMLElement> runStatement(XMLQueryInterface& query, const RWEString& sql,
                                    std::initializer_list<BoundValue> values = {});

// The reply's first table, only the rows of exactly `columns` fields (of at least that many
// with `orMore`); none without a reply.
std::vector<RWEStringCollection> rowsOf(const CvXMLElement* reply, int columns, bool orMore = false);

// The reply as XML text and a newline on standard output (CV_DEVELOPMENT).
void showReply(const CvXMLElement* reply);

// "<lead-in><why>(<context>).\n" and a newline on standard output.
void reportFailure(const char* leadIn, const CvException& e);

// Caches the instance under its id unless the id is held; a second instance for a held id
// is destroyed. Answers the instance the cache holds.
PREntityInstance* cacheInstance(RWHashDictionary& cache, int id, std::unique_ptr<PREntityInstance> instance);

}  // namespace cfgreport
