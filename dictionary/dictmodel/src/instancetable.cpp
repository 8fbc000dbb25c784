#include "dictmodel/instancetable.h"

#include "domtree/xmlelement.h"
#include "kitext/tokenizer.h"
#include "recordtext.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

EntityInstanceTable::EntityInstanceTable(LogUser& log) : _log(log) {}

EntityInstanceTable::~EntityInstanceTable() { _instances.clearAndDestroy(); }

int EntityInstanceTable::configure(CvXMLElement* document, const RWEString& className) {
    RWOrdered objects = document->getNamedElements("DATASET.DATA.OBJECT");
    for (RWCollectable* c : objects.items()) {
        auto* object = static_cast<CvXMLElement*>(c);
        if (object->getAttribute("Class") != className || !object->getCharacterData()) continue;
        Tokenizer record(object->getCharacterDataString(), 0);
        addEntityInstance(record);
    }
    _log.log(("Loaded " + dictrecord::decimal(static_cast<long>(_instances.entries())) + " instances\n").data(), 2);
    return 1;
}

void EntityInstanceTable::addEntityInstance(Tokenizer& record) {
    std::vector<RWEString> f(5);
    for (RWEString& field : f) field = record.next('|');
    if (!dictrecord::placeInstance(_instances, f))
        CvTraceStatic::output("EntityInstanceTable::addEntityInstance",
                              ("Parent cycle refused: " + f[0] + " " + f[2]).data());
}

PREntityInstance* EntityInstanceTable::entityInstance(const RWEString& id) const {
    const RWCollectableString probe(id);
    return static_cast<PREntityInstance*>(_instances.find(&probe));
}

EntityContextResolver::EntityContextResolver(const PRContextManagerHandle& dictionary, const RWEString& contextId)
    : _contextId(contextId), _dictionary(dictionary) {}

EntityContextResolver::~EntityContextResolver() = default;

PREntityContext* EntityContextResolver::entityContext(const RWEString& entityId) {
    PRContextManager* m = _dictionary.getBody();
    return m ? m->findEntityContext(_contextId, entityId) : nullptr;
}

PREntityContext* EntityContextResolver::morphEntityContext(const RWEString& entity) {
    PRContextManager* m = _dictionary.getBody();
    return m ? m->findEntityContext(_contextId, morphFieldEntity(entity)) : nullptr;
}
