// Database requests of clients as the data server's database query reads them, without a
// database: normalisation, the cache identity and the statements of SQL, OSQL and CLASS
// elements. The identity is stable: the QueryId a request names, the SHA-256 of a long one's
// text, else a text that ends with the content kind. A generated SELECT names a table that is
// one name (no statement can follow it).
#include <memory>
#include <string>

#include "dbext/dbconnectiondef.h"
#include "dbquery/oraclequery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "hubcore/dscontext.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "sysutil/formfile.h"

namespace {

void parameters() {
    static ConfigurationManager* manager = [] {
        auto* m = new ConfigurationManager;
        FormFileEntry sets;
        sets.readFromString("(CONFIGURATIONS (DEFAULT fuzz) (CONFIGURATION fuzz (VALUES (Trace (STRING All 0)) "
                            "(Site (STRING Name north)) (Db (STRING Password secret-text)))))");
        m->readEntry(sets, 1, 1);
        m->currentConfiguration("fuzz", 1);
        return m;
    }();
    (void)manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    parameters();
    const std::string text = fuzz::cstr(fuzz::text(data, size));
    RWEString error;
    std::unique_ptr<CvXMLElement> request(CvXMLio::elementFromString(text.c_str(), &error));
    if (!request) return 0;
    OracleQuery query(DbConnectionDef(), "DB.MAIN");
    try {
        query.readEntry(*request);
    } catch (CvException&) {
        return 0;
    }
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    const RWEString id = query.id(context);
    fuzz::check(id == query.id(context), "the identity is not stable");
    // A request that names its QueryId is known by it (the type and that text); a long
    // identity is the SHA-256 of its text; any other ends with the content kind.
    const RWEString defined = query.definedId();
    const std::string key = id.str();
    if (!defined.isNull()) {
        fuzz::check(id == defined && key.rfind(query.queryType().str(), 0) == 0,
                    "a request that names its QueryId is not known by it");
    } else if (key.rfind("#sha256:", 0) == 0) {
        fuzz::check(key.size() == 8 + 64 && key.find_first_not_of("0123456789abcdef", 8) == std::string::npos,
                    "a long identity is not a SHA-256 digest");
    } else {
        fuzz::check(!key.empty() && key.back() >= 1 && key.back() <= 3,
                    "the identity does not end with the content kind");
    }
    CvXMLElement& normalised = query.request();
    for (int i = 0; i < normalised.getChildCount(); ++i) {
        auto* element = dynamic_cast<CvXMLElement*>(normalised.getChildNode(i));
        if (!element) continue;
        const RWEString& name = element->getNodeName();
        if (name != "SQL" && name != "OSQL" && name != "CLASS") continue;
        RWEString sql;
        try {
            sql = query.sqlFromQuery(*element);
        } catch (CvException&) {
            continue;
        }
        fuzz::check(!sql.isNull(), "an empty statement was built");
        fuzz::check(text.find("secret-text") != std::string::npos ||
                        std::string(sql.data()).find("secret-text") == std::string::npos,
                    "a credential reached a statement");
        if (name != "CLASS") continue;
        const std::string table = element->getAttribute("Name").data();
        bool quoted = false;
        for (char c : table) {
            if (c == '"') quoted = !quoted;
            fuzz::check(quoted || (c != ';' && c != ' ' && c != '(' && c != '-' && c != '\'' && c != '/'),
                        "a table name carries more than a name");
        }
        fuzz::check(std::string(sql.data()).rfind("SELECT ", 0) == 0, "a generated statement is not a SELECT");
    }
    return 0;
}
