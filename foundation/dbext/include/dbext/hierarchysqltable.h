// HierarchySQLTable: one table of a tree of tables joined along the tree. Each node has a
// parent (not owned), its children (owned: a node destroys its subtree, and a node destroyed
// leaves its parent's children) and the equality conditions that join it to its parent,
// held by join sequence number. The tree renders the
// FROM list and the WHERE text of one select statement over all its tables.
#pragma once

#include "dbext/sqltable.h"

class FormFileEntry;

class HierarchySQLTable : public SQLTable {
  public:
    HierarchySQLTable();
    HierarchySQLTable(const RWCString& alias, const RWCString& tableName);
    HierarchySQLTable(const HierarchySQLTable&) = delete;
    HierarchySQLTable& operator=(const HierarchySQLTable&) = delete;
    ~HierarchySQLTable() override;

    HierarchySQLTable* getParent() const { return _parent; }
    // Moves the node from its current parent's children to the new parent's (the new parent
    // then owns it; with null the caller does). A node cannot go under itself or its own
    // subtree: that throws CvException and changes nothing.
    void setParent(HierarchySQLTable* parent);
    // Makes the node a child of this one, as setParent(this) does, so that every node is
    // among the children of its parent and of no other node.
    void addChild(HierarchySQLTable* node);
    // Takes the child out (found by identity) and returns it without a parent, or null; the
    // caller owns it.
    HierarchySQLTable* removeChild(HierarchySQLTable* node);
    // Raises RWBoundsErr at or past childCount().
    HierarchySQLTable* removeChildAt(size_t index);
    size_t childCount() const { return _children.entries(); }
    HierarchySQLTable* child(size_t index) const;

    // True for the node itself and for every node on its chain of parents.
    bool isAncestorOf(const HierarchySQLTable* node) const;
    // The first of node, its parent, ... that is this node or one of its ancestors.
    HierarchySQLTable* commonAncestor(HierarchySQLTable* node) const;

    // Stores the condition first = second under the sequence number (copies of both fields,
    // each rendering against its own table); a second join under the same number replaces
    // the first after a warning line on the standard output stream.
    void addJoin(const SQLField& first, const SQLField& second, unsigned sequence);

    // The node's condition, then, for a node with a parent, its join conditions in sequence
    // order (numbers that no join filled are left out).
    RWCString whereClause() const override;
    // Appends the WHERE text of the subtree (children first) and returns a copy.
    virtual RWCString compoundWhereClause(RWCString& accumulator) const;
    // Appends the FROM list of the subtree (parents first) and returns a copy.
    virtual RWCString compoundFromClause(RWCString& accumulator) const;
    // The text padded with blanks to the width.
    RWCString widthString(const RWCString& text, int width) const;

    // Not used for trees: writes a line to the standard output stream and returns "".
    RWCString sql() const override;

    // The tree as form-file text: one entry per node, named by alias, valued by table name.
    RWCString dump() const;
    void dumpTree(FormFileEntry& entry) const;

  private:
    HierarchySQLTable* _parent = nullptr;
    RWOrdered _children;
    RWOrdered _joins;  // RWCollectableAssociation of two SQLFields, owned
};
