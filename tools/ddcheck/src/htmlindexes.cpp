// The documentation site's two field indexes, the function list and the list items that
// link a field page to another field's page.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ddcheck/htmlgenerator.h"
#include "ddcheck/model.h"
#include "formula/functionnode.h"
#include "htmlpage.h"

namespace ddcheck {

namespace {

// "       <TD> <A HREF="AllFields/Entities/E/F.html"> F</A></TD>"
std::string fieldLinkCell(Field* field) {
    const std::string name = field->data();
    return "       <TD> <A HREF=\"AllFields/Entities/" + linkName(field->getEntity().data()) + "/" + linkName(name) +
           ".html\"> " + htmlEscape(name) + "</A></TD>";
}

}  // namespace

void HtmlGenerator::writeIndexPage(bool byHeading) {
    const char* title = byHeading ? "Field Heading Index" : "Field Name Index";
    Page page(*this, std::string(_htmlRoot.data()) + (byHeading ? "/DDcheckHTML/fieldHeadingIndex.html"
                                                                  : "/DDcheckHTML/fieldNameIndex.html"));
    page.lines({"<HTML> ", "  <HEAD> ", "    <TITLE> "});
    page.line(std::string("       ") + title + " ");
    page.lines({"    </TITLE> ", "       <BASE TARGET=\"expressionFrame\"> ", "  </HEAD> ",
                "  <BODY bgcolor=\"white\"> "});
    page.line(std::string("    <H1> ") + title + " </H1>");

    // Groups by first character, opened in list order; a field whose key differs from the
    // last group's opens a new one (so a key may open more than one group).
    std::vector<std::pair<std::string, std::vector<Field*>>> groups;
    for (size_t i = 0; i < _fields.entries(); ++i) {
        auto* field = static_cast<Field*>(_fields.at(i));
        const std::string key = extractFirstChar(byHeading ? field->getHeading1() : RWEString(*field)).data();
        if (groups.empty() || groups.back().first != key) {
            groups.emplace_back(key, std::vector<Field*>());
            page.line("    <A HREF= \"#" + htmlEscape(key) + "\">" + htmlEscape(key) + "</A>");
        }
        groups.back().second.push_back(field);
    }
    for (const auto& [key, members] : groups) {
        page.line("    <A Name=\"" + htmlEscape(key) + "\"><H3>" + htmlEscape(key) + "</H3></A> <BR>");
        page.lines({"    <TABLE bgcolor=\"lightyellow\" Border=2 CellPadding=5> ", "       <TR> "});
        if (byHeading)
            page.lines({"        <TD bgcolor=\"royalblue\"><FONT color=\"yellow\"><B>Field Heading1</B></FONT> </TD> ",
                        "        <TD bgcolor=\"royalblue\"><FONT color=\"yellow\"><B>Field Heading2</B></FONT> </TD> ",
                        "        <TD bgcolor=\"royalblue\"><FONT color=\"yellow\"><B>Entity</B></FONT> </TD> ",
                        "        <TD bgcolor=\"royalblue\"><FONT color=\"yellow\"><B>Field Name</B></FONT> </TD> "});
        else
            page.lines({"        <TD bgcolor=\"royalblue\"><FONT color=\"yellow\"><B>Field Name </B></FONT> </TD> ",
                        "        <TD bgcolor=\"royalblue\"><FONT color=\"yellow\"><B>Entity</B></FONT> </TD> "});
        page.line("       </TR> ");
        for (Field* field : members) {
            page.line("     <TR> ");
            if (byHeading) {
                page.line("       <TD> " + htmlEscape(field->getHeading1().data()) + "</TD>");
                page.line("       <TD> " + htmlEscape(field->getHeading2().data()) + "</TD>");
                page.line("       <TD>" + htmlEscape(field->getEntity().data()) + "</TD>");
                page.line(fieldLinkCell(field));
            } else {
                page.line(fieldLinkCell(field));
                page.line("       <TD>" + htmlEscape(field->getEntity().data()) + "</TD>");
            }
            page.line("     </TR> ");
        }
        page.line("      </TABLE>");
    }
}

void HtmlGenerator::createFieldNameIndexPage() { writeIndexPage(false); }

void HtmlGenerator::createFieldHeadingIndexPage() {
    std::vector<RWCollectable*> kept;
    for (size_t i = 0; i < _fields.entries(); ++i)
        if (static_cast<Field*>(_fields.at(i))->getHeading1().length() > 0) kept.push_back(_fields.at(i));
    _fields.clear();
    for (RWCollectable* field : kept) _fields.append(field);
    _fields.sort(RWESVqsort, &HtmlGenerator::sortHeadings);
    writeIndexPage(true);
}

void HtmlGenerator::createFunctionsPage() {
    std::vector<CvExpFunctionTableEntry*> functions = CvExpFunctionTable::sortedEntries();
    std::qsort(functions.data(), functions.size(), sizeof(CvExpFunctionTableEntry*), &HtmlGenerator::sortFunction);
    Page page(*this, std::string(_htmlRoot.data()) + "/DDcheckHTML/exprFunctions.html");
    documentationHead(page);
    page.lines({"  </HEAD> ", "  <BODY bgcolor=\"white\"> ", "    <H2> Available Functions </H2> ",
                "    <TABLE bgcolor=\"lightyellow\" Border=2 CellPadding=5> ", "      <TR> ",
                "        <TD bgcolor=\"royalblue\"><FONT color=\"yellow\"><B> Name</B></FONT> </TD> ",
                "        <TD bgcolor=\"royalblue\"><FONT color=\"yellow\"><B> Group</B></FONT> </TD> ",
                "        <TD bgcolor=\"royalblue\"><FONT color=\"yellow\"><B> Prototype</B></FONT> </TD> ",
                "        <TD bgcolor=\"royalblue\"><FONT color=\"yellow\"><B> Description</B></FONT> </TD> ",
                "      </TR> "});
    for (CvExpFunctionTableEntry* entry : functions) {
        page.line("      <TR>");
        page.line("        <TD> " + htmlEscape(entry->data()) + "</TD>");
        page.line("        <TD> " + htmlEscape(entry->group().data()) + "</TD>");
        page.line("        <TD> " + htmlEscape(entry->signature().data()) + "</TD>");
        page.line("        <TD> " + htmlEscape(entry->description().data()) + "</TD>");
        page.line("      </TR>");
    }
    page.lines({"    </TABLE> ", "  </BODY> ", "</HTML> "});
}

void HtmlGenerator::outputField(RWEString entity, RWEString field) { outputField(entity, field, _currentPage); }

void HtmlGenerator::outputField(RWEString entity, RWEString field, RWEString fileName) {
    Page page(*this, fileName.data(), std::ios::app);
    page.line("      <LI> <A HREF=\"../" + linkName(entity.data()) + "/" + linkName(field.data()) + ".html\">" +
              htmlEscape(entity.data()) + ":" + htmlEscape(field.data()) + "</A><BR>");
}

}  // namespace ddcheck
