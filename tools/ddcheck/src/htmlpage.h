// The page writer the site's pages share: one file, every line ended and flushed; a failed
// open or write is reported once ("could not write " + path) and marks the generator failed.
#pragma once

#include <fstream>
#include <initializer_list>
#include <string>

#include "ddcheck/htmlgenerator.h"
#include "dictmodel/aggregation.h"

namespace ddcheck {

class Page {
  public:
    // A new page (truncated), or with std::ios::app a page to add to.
    Page(HtmlGenerator& generator, const std::string& path, std::ios::openmode mode = std::ios::trunc);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    void line(const std::string& text);
    void lines(std::initializer_list<const char*> texts);

  private:
    void check();
    HtmlGenerator& _generator;
    std::string _path;
    std::ofstream _out;
    bool _reported = false;
};

// A name as it goes into a link: one path component, escaped for an attribute value.
inline std::string linkName(const std::string& name) { return htmlEscape(pathComponent(name)); }

// The one letter of an aggregation kind ("" for none).
std::string aggregationLetter(PRAggregationType kind);

// The table and column of a dictionary attribute under the context use "R" (the pages
// always look there), or empty; "<notFound>" counts as no table.
void attributeStorage(PRContextManager* manager, const RWEString& entity, const RWEString& field, RWEString& table,
                      RWEString& column);

// The six lines of the documentation head.
void documentationHead(Page& page);

}  // namespace ddcheck
