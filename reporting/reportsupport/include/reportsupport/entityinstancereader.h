// EntityInstanceReader: the instances of the entities of the vendor's traffic context, read
// from cvn_instance_context into a dictionary's instance tree. sql() is the query; each
// answered row (instance id, entity id, parent instance id, full key, local key) goes to
// the dictionary, which links a child under a placeholder when its parent comes later.
#pragma once

#include "hubclient/xmlresponse.h"
#include "kitext/rwestring.h"

class PRContextManager;
class PRContextManagerBasic;

class EntityInstanceReader : public XMLResponseTarget {
  public:
    // The dictionary is filled, not owned.
    explicit EntityInstanceReader(PRContextManager& manager);
    ~EntityInstanceReader() override;

    static RWEString sql();

    // The row's five values to the dictionary; the object id and parent are not used.
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& values) override;

  private:
    PRContextManagerBasic& _manager;
};
