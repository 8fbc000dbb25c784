// HtmlGenerator: the documentation site of the dictionary under HTML_ROOT: the frame set,
// title page, menu, the entity list with one field list per entity, one page per field,
// the two field indexes, the function list, the invalid calculations and the tables. Every
// page is written line by line,
// each line flushed; a page that cannot be opened or written is reported ("could not write "
// + path) and makes failed() true.
#pragma once

#include <string>
#include <vector>

#include "formula/expnode.h"
#include "kit/collections.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class CvExpCalcDef;
class PRContextManager;

namespace ddcheck {

// A dictionary name as one path component: "~" becomes "~7E", "/" "~2F", a whole "." or
// ".." "~2E" or "~2E~2E"; every other character stays.
std::string pathComponent(const std::string& name);
// The text with "&", "<", ">" and '"' escaped for page text and attribute values.
std::string htmlEscape(const std::string& text);

class Field;
class Entity;

class HtmlGenerator {
  public:
    // entities, fields and tables: the model's sorted lists, copied (the objects are shared
    // and only read); usedBy: entity + field -> RWEOrdered of the calculations that use it,
    // copied (keys and lists stay the caller's); invalidCalcs: name + " {" + entity + "}".
    HtmlGenerator(RWSortedVector& entities, RWHashDictionary& usedBy, std::vector<RWEString> invalidCalcs,
                  RWESortedVector& fields, RWSortedVector& tables, RWEString dataServer, int verbose,
                  RWEString htmlRoot, PRContextManager* contextManager, RWEString contextId);
    virtual ~HtmlGenerator();
    HtmlGenerator(const HtmlGenerator&) = delete;
    HtmlGenerator& operator=(const HtmlGenerator&) = delete;

    // Writes the site; false when a directory could not be made (the message is written).
    bool createHTML();
    bool createIndexPage();
    // The entity list, one directory and one field list per entity, and the field pages.
    bool createPages();
    bool createTablePage();
    void createInvalidPage();
    void createFunctionsPage();
    void createFieldNameIndexPage();
    // Drops the fields without a first heading from this generator's field list and sorts
    // it by headings.
    void createFieldHeadingIndexPage();
    void createExpressionPage(Field* field);
    void createRawFieldPage(Field* field);
    // One list item linking to the page of entity's field, appended to the page being
    // written (currentPage) or to fileName.
    void outputField(RWEString entity, RWEString field);
    void outputField(RWEString entity, RWEString field, RWEString fileName);

    // qsort comparators over slots holding Field* (headings, entity, name) and function
    // table entries (name), each without regard to case.
    static int sortHeadings(const void* a, const void* b);
    static int sortFunction(const void* a, const void* b);
    // The first character of name in upper case ("" for "").
    static RWEString extractFirstChar(RWEString name);

    bool failed() const { return _failed; }

  private:
    void writeIndexPage(bool byHeading);

    RWSortedVector _entities;
    RWEString _currentPage;
    RWEString _htmlRoot;
    RWHashDictionary _usedBy;
    std::vector<RWEString> _invalidCalcs;
    RWESortedVector _fields;
    RWSortedVector _tables;
    RWEString _dataServer;
    Entity* _currentEntity = nullptr;
    int _verbose;
    PRContextManager* _contextManager;
    RWEString _contextId;
    bool _failed = false;
    friend class Page;
};

}  // namespace ddcheck

// Prints an expression for a field page: a root that is one field reference becomes a link
// to that field's page; any other expression its plain text, escaped.
class CvExpURLPrinter : public CvExpNodePrinter {
  public:
    CvExpURLPrinter(CvExpCalcDef* calcDef, PRContextManager* contextManager)
        : _calcDef(calcDef), _contextManager(contextManager) {}
    RWEString printNode(CvExpNode* node, const RWEString& text) override;

  private:
    CvExpCalcDef* _calcDef;
    PRContextManager* _contextManager;
};
