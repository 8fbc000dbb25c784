// CVTreeNode: the abstract tree-node interface of the system's trees.
#pragma once

#include "kit/cstring.h"

class CVTreeNode {
  public:
    virtual ~CVTreeNode() = default;
    virtual int numberOfNodes() const = 0;
    virtual CVTreeNode* childNode(int i) = 0;
    virtual int isLeafNode() const = 0;
    virtual RWCString nodeLabel() const = 0;
    virtual RWCString compoundNodeLabel(char) const { return nodeLabel(); }
    virtual int nodeTag() const { return 0; }
    virtual void setNodeTag(int) {}
    virtual CVTreeNode* remove(CVTreeNode*) { return nullptr; }
    virtual CVTreeNode* getNext(CVTreeNode*) { return nullptr; }
};
