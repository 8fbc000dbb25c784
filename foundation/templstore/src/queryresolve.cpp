// Turning requests into the templates to run, and the listings of stored templates.
#include <memory>

#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "storetrace.h"
#include "templstore/querystore.h"
#include "templstore/querytemplate.h"

using templstore::trace;

namespace {

// `find` of the store, with the failure traced under `function` before it goes on.
template <class Find>
auto tracedLookup(const char* function, Find find) {
    try {
        return find();
    } catch (const CvException& e) {
        trace(function, e.asString());
        throw;
    }
}

}  // namespace

int QueryStore::getQueryTemplates(const CvXMLElement& request, CvQueryTemplateList& out) {
    // The request is copied once: an inline request's template is this copy itself.
    auto made = std::make_unique<CvQueryTemplate>(request);
    const CvQueryTemplate& r = *made;
    const RWEString id = r.getQueryId();
    if (id.isNull()) {
        if (r.getQueryType().isNull())
            throw CvException("ERROR: Query Request missing type attribute");
        out.append(made.release());
        return 1;
    }

    const CvQueryTemplate* stored =
        tracedLookup("QueryStore::getQueryTemplates", [&] { return getStoredTemplate(id); });
    int count = 0;
    CvQueryTemplateList local;
    if (!stored->isASequence()) {
        local.append(stored->clone());
        count = 1;
    } else if (buildTemplatesForSequence(id, local)) {
        count = static_cast<int>(local.entries());
    }
    if (count > 0) {
        setInteractiveXML(r, local);
        moveQueryTemplates(local, out);
    }
    if (templstore::inputTraceLevel() > 1)
        for (const CvQueryTemplate* t : out)
            trace("QueryStore::getQueryTemplates(...)", "Query:\n" + kitext::loggedText(t->queryAsString()));
    return count;
}

int QueryStore::buildTemplatesForSequence(const RWEString& id, CvQueryTemplateList& out) {
    const RWOrdered* members =
        tracedLookup("QueryStore::buildTemplates", [&] { return getStoredSequence(id); });
    // Built apart, so that a failure leaves `out` as it was.
    CvQueryTemplateList built;
    for (const RWCollectable* item : *members) {
        const RWEString memberId(*static_cast<const RWCollectableString*>(item));
        const CvQueryTemplate* t =
            tracedLookup("QueryStore::buildTemplates", [&] { return getStoredTemplate(memberId); });
        if (t->isASequence()) {
            trace("QueryStore::buildTemplatesForSequence(..)",
                  "ERROR: Attempt to nest sequence - " + memberId +
                      "       Sequences cannot be nested.");
            return 0;
        }
        built.append(t->clone());
    }
    moveQueryTemplates(built, out);
    return 1;
}

int QueryStore::setInteractiveXML(const CvQueryTemplate& request, CvQueryTemplateList& list) {
    RWOrdered carried;
    for (const RWEString* name :
         {&QueryDefinition::QUERY_SET_VALUE_NAME, &QueryDefinition::QUERY_ID_NAME,
          &QueryDefinition::QUERY_LASTRUN_NAME, &QueryDefinition::QUERY_DATASET_NAME}) {
        int position = 0;
        while (CvXMLElement* e = request.getQueryContent().getElement(position, name->data()))
            carried.append(e);
    }
    for (CvQueryTemplate* t : list)
        for (const RWCollectable* e : carried)
            t->addInteractiveXML(*static_cast<const CvXMLElement*>(e));
    return 1;
}

int QueryStore::moveQueryTemplates(CvQueryTemplateList& from, CvQueryTemplateList& to) {
    for (CvQueryTemplate* t : from) to.append(t);
    from.clear();
    return 1;
}

int QueryStore::getStartupQueryTemplates(CvQueryTemplateList& out) {
    int count = 0;
    LockGuard guard(monitor());
    for (const CvQueryTemplate* t : *storedTemplates)
        if (t->startupFlag()) {
            out.append(t->clone());
            ++count;
        }
    return count;
}

int QueryStore::getQueryIdsForType(const RWEString& type, RWOrdered& out) {
    int count = 0;
    LockGuard guard(monitor());
    for (const CvQueryTemplate* t : *storedTemplates)
        if (t->getQueryType() == type) {
            out.append(new RWCollectableString(t->getQueryId()));
            ++count;
        }
    return count;
}
