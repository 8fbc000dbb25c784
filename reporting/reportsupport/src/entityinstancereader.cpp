#include "reportsupport/entityinstancereader.h"

#include "dictmodel/contextmanager.h"

EntityInstanceReader::EntityInstanceReader(PRContextManager& manager) : _manager(manager) {}

EntityInstanceReader::~EntityInstanceReader() = default;

RWEString EntityInstanceReader::sql() {
    return "select cvn_instance_context.instance_id,cvn_instance_context.entity_id,"
           "cvn_instance_context.parentinstance_id,cvn_instance_context.fullkey,cvn_instance_context.localkey "
           "FROM cvn_instance_context,cvn_entity_context ec,cvn_context rc,cvn_context tc WHERE "
           "cvn_instance_context.context_id = rc.context_id AND rc.context_use = 'R' AND tc.context_name = "
           "'Harnex Traffic Cat.' AND ec.entity_id = cvn_instance_context.entity_id AND ec.context_id = "
           "tc.context_id ";
}

void EntityInstanceReader::addObject(const RWEString&, const RWEString&, CvTokenizer& values) {
    _manager.addEntityInstance(values);
}
