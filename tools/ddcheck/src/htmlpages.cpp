// The documentation site's field pages: the expression page of a calculation and the column
// page of a stored field, each with the calculations that use the field.
#include <string>
#include <vector>

#include "ddcheck/htmlgenerator.h"
#include "ddcheck/model.h"
#include "ddcheck/visitors.h"
#include "dictmodel/attributes.h"
#include "dictmodel/contextmanager.h"
#include "formula/attrnode.h"
#include "formula/filterable.h"
#include "formula/pdc.h"
#include "formula/traversal.h"
#include "htmlpage.h"

namespace ddcheck {

void attributeStorage(PRContextManager* manager, const RWEString& entity, const RWEString& field, RWEString& table,
                      RWEString& column) {
    PRAttribute* a = manager ? manager->findAttribute("R", entity, field) : nullptr;
    table = a ? a->tableName("0") : RWEString();
    column = a ? a->tableColumn() : RWEString();
    if (table == "<notFound>") table = RWEString();
}

namespace {

// The calculations that use entity's field, first user first.
std::vector<CvExpCalcDef*> usersOf(const RWHashDictionary& usedBy, const std::string& entity, const std::string& field) {
    std::vector<CvExpCalcDef*> users;
    const RWCollectableString key(RWEString(entity.c_str()) + RWEString(field.c_str()));
    if (auto* list = static_cast<RWOrdered*>(usedBy.findValue(&key)))
        for (size_t i = 0; i < list->entries(); ++i) users.push_back(static_cast<CvExpCalcDef*>(list->at(i)));
    return users;
}

}  // namespace

void HtmlGenerator::createExpressionPage(Field* field) {
    CvExpCalcDef* calc = field->getCalcDef();
    CvExpNode* root = calc ? calc->node() : nullptr;
    const std::string entity = _currentEntity ? _currentEntity->data() : field->getEntity().data();
    const std::string name = field->data();
    const std::string path = _currentPage.data();
    {
        Page page(*this, path);
        CvExpURLPrinter printer(calc, _contextManager);
        page.lines({"<HTML> ", "  <HEAD> ", "    <TITLE> "});
        page.line("     " + htmlEscape(name));
        page.lines({"    </TITLE> ", "  </HEAD> ", "  <BODY bgcolor=\"white\"> ",
                    "  <TABLE bgcolor=\"lightyellow\" Border=3 CellPadding=50>", "    <TR> ", "      <TD> "});
        page.line("      <H2> <center> " + htmlEscape(entity) + " : " + htmlEscape(name) + "</center> </H2><BR> ");
        page.line("      <H3> Expression </H3> ");
        page.line("     " + std::string(root ? root->print(printer).data() : "") + "<BR><BR>");
        page.line("      <B><SMALL>Return Type:</SMALL></B>  " +
                  htmlEscape(root ? root->returnTypeAsString().data() : "") + "<BR><BR>");
        page.line("      <BR><BR> <H3> Fully Expanded Expression </H3>");
        page.line("      " + htmlEscape(root ? root->asString().data() : "") + "<BR>");
        page.lines({"      </TD> ", "    </TR> ", "    <TR> ", "      <TD> ", "        <TABLE  CellPading=10> ",
                    "          <TR> ", "            <TD> <H3> Things that depend on us  </H3> </TD>",
                    "            <TD></TD><TD></TD><TD></TD><TD></TD><TD></TD> ",
                    "            <TD> <H3> Things we depend on </H3> </TD> ", "          </TR> ", "          <TR>",
                    "            <DIV ALIGN=right> ", "              <TD> ", "                <UL> "});
    }
    for (CvExpCalcDef* user : usersOf(_usedBy, entity, name))
        outputField(user->collection()->collectionName(), user->name());
    {
        Page page(*this, path, std::ios::app);
        page.lines({"                </UL> ", "              </TD> ", "            </DIV> ",
                    "            <TD></TD><TD></TD><TD></TD><TD></TD><TD></TD> ", "            <DIV ALIGN=Left> ",
                    "              <TD>", "                <UL> "});
    }
    if (root) {
        HtmlDependencyVisitor visitor(*this, 0, _contextManager, _contextId);
        root->traverse(visitor);
    }
    Page page(*this, path, std::ios::app);
    page.lines({"                  </UL> ", "                </TD> ", "              </DIV> ", "            </TR> ",
                "          </TABLE> ", "        </TD> ", "      </TR>", "    </TABLE> ", "  </BODY> ", "</HTML> "});
}

void HtmlGenerator::createRawFieldPage(Field* field) {
    const std::string entity = _currentEntity ? _currentEntity->data() : field->getEntity().data();
    const std::string name = field->data();
    const std::string path = _currentPage.data();
    const std::string table = field->getTable().data();
    {
        Page page(*this, path);
        page.lines({"<HTML> ", "  <HEAD> ", "    <TITLE> "});
        page.line("    " + htmlEscape(name));
        page.lines({"    </TITLE> ", "  </HEAD> ", "  <BODY bgcolor=\"white\"> ",
                    "  <TABLE bgcolor=\"lightblue\" Border=3 CellPadding=50>", "     <TR> ", "       <TD> "});
        page.line("         <CENTER><H2>" + htmlEscape(entity) + " : " + htmlEscape(name) + "</H2></CENTER><HR> ");
        page.line("         <BR><B>Table: </B>");
        page.line("         <A HREF=\"../../../Tables/" + linkName(table) + "/" + linkName(table) + ".html\">" +
                  htmlEscape(table) + "</A><BR>");
        page.line("         <BR><B>Column: </B>" + htmlEscape(field->getColumn().data()) + "<BR>");
        page.line("         <BR><B>Entity: </B>" + htmlEscape(entity) + "<BR>");
        page.line("         <BR><B>Aggregation: </B> " + aggregationLetter(field->getAggrType()) + "<BR>");
        page.line("         <BR><B>Emits Aggregation: </B>" + aggregationLetter(field->getEmitsAggrType()) + "<BR>");
        page.line("         <BR><B>Time Aggregation: </B>" + aggregationLetter(field->getTimeAggrType()) + "<BR>");
        page.lines({"      </TD> ", "    </TR> ", "    <TR> ", "      <TD> ", "        <TABLE  CellPading=10> ",
                    "          <TR> ", "            <TD> <H3> Things that depend on us  </H3> </TD>",
                    "            <TD><TD></TD></TD><TD></TD><TD></TD><TD></TD><TD></TD> ", "          </TR> ",
                    "          <TR> ", "            <DIV ALIGN=right> ", "              <TD> ",
                    "                 <UL> "});
    }
    for (CvExpCalcDef* user : usersOf(_usedBy, entity, name))
        outputField(user->collection()->collectionName(), user->name(), path.c_str());
    Page page(*this, path, std::ios::app);
    page.lines({"                    </UL> ", "                 </TD> ", "               </DIV> ",
                "            <TD></TD><TD></TD><TD></TD><TD></TD><TD></TD><TD></TD>"});
    std::string spaces = " ";
    for (int i = 0; i < 18; ++i) spaces += "&nbsp";
    for (int i = 0; i < 3; ++i) page.line(spaces);
    page.lines({"             </TR> ", "           </TABLE> ", "         </TD> ", "       </TR> ", "     </TABLE> ",
                "  </BODY> ", "</HTML> "});
}

}  // namespace ddcheck

RWEString CvExpURLPrinter::printNode(CvExpNode* node, const RWEString& text) {
    const RWEString plain(ddcheck::htmlEscape(text.data()).c_str());
    if (!node || node->isA() != CvExpClassId::FilterableAttrNode) return plain;
    auto* ref = static_cast<CvExpFilterableAttrNode*>(node);
    const TraversalSpec* spec = ref->spec();
    if (!spec) return plain;
    const bool calculation = ref->calculation() != nullptr;
    if (!spec->specifiesAttr() && !calculation) return plain;
    FilterableCollection* end = const_cast<TraversalSpec*>(spec)->endCollection();
    if (!end) return plain;
    const std::string entity = end->collectionName().data();
    const std::string field = spec->attrName().data();
    RWEString table, column;
    ddcheck::attributeStorage(_contextManager, end->collectionName(), spec->attrName(), table, column);
    const std::string target = "../" + ddcheck::linkName(entity) + "/" + ddcheck::linkName(field) + ".html";
    std::string out;
    if (calculation && _calcDef && _calcDef->collection() == end) {
        // A calculation of the same entity: its page lies beside this one.
        out = "      <A HREF=\"" + ddcheck::linkName(field) + ".html\" >" + std::string(plain.data()) + "</A>";
    } else if (calculation || (!table.isNull() && !column.isNull())) {
        out = "      <A HREF=\"" + target + "\" >" + ddcheck::htmlEscape(field) + "</A>";
    } else {
        return plain;
    }
    return RWEString(out.c_str());
}
