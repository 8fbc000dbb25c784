// HtmlGenerator: the documentation site of the dictionary under HTML_ROOT. This version
// writes the frame set, the title page, the menu, the blank page, the list of invalid
// calculations, the entity list and the field lists; the other pages are not written yet. Every page is written line by line,
// each line flushed; a page that cannot be opened or written is reported ("could not write "
// + path) and makes failed() true.
#pragma once

#include <string>
#include <vector>

#include "kit/collections.h"
#include "kitext/rwestring.h"

namespace ddcheck {

// A dictionary name as one path component: "~" becomes "~7E", "/" "~2F", a whole "." or
// ".." "~2E" or "~2E~2E"; every other character stays.
std::string pathComponent(const std::string& name);
// The text with "&", "<", ">" and '"' escaped for page text and attribute values.
std::string htmlEscape(const std::string& text);

class HtmlGenerator {
  public:
    // invalidCalcs: one text per invalid calculation, name + " {" + entity + "}".
    // entities and tables: the model's lists (Entity, DataBaseTable), only read.
    HtmlGenerator(RWSortedVector& entities, std::vector<RWEString> invalidCalcs, RWSortedVector& tables,
                  RWEString dataServer, int verbose, RWEString htmlRoot);
    virtual ~HtmlGenerator();

    // Writes the site; false when a directory could not be made (the message is written).
    bool createHTML();
    bool createIndexPage();
    void createInvalidPage();
    // The entity list, one directory and one field list per entity.
    bool createPages();
    bool failed() const { return _failed; }

  private:
    RWSortedVector& _entities;
    RWSortedVector& _tables;
    std::vector<RWEString> _invalidCalcs;
    RWEString _dataServer;
    int _verbose;
    RWEString _htmlRoot;
    bool _failed = false;
    friend class Page;
};

}  // namespace ddcheck
