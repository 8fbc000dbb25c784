// XMLFromQuery: the PROCEDURE request.
#include <memory>
#include <string>
#include <vector>

#include "dbext/dbparam.h"
#include "dbext/xmlfromquery.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "requestsavepoint.h"
#include "sysutil/timeval.h"
#include "xmlquerytrace.h"

namespace {

constexpr size_t kMaxArguments = 32;

bool isYes(const RWEString& text) {
    return text.compareTo("yes", RWCString::ignoreCase) == 0;
}

// attribute="value" as the ARG trace line writes it.
RWEString quotedAttribute(const char* name, const RWEString& value) {
    return RWEString(" ") + name + "=\"" + value + "\"";
}

}  // namespace

DbParam* XMLFromQuery::getArg(CvXMLElement& arg, RWDBColumn& column) {
    const RWEString value = arg.getAttribute("Value");
    const RWEString null = arg.getAttribute("Null");
    const RWEString format = arg.getAttribute("Format");
    if (xmlquery::level() >= 2)
        xmlquery::always("XMLFromQuery::getArg()",
                         "<ARG" + quotedAttribute("Value", value) + quotedAttribute("Null", null) +
                             quotedAttribute("Name", arg.getAttribute("Name")) +
                             quotedAttribute("Column", column.name()) +
                             quotedAttribute("Type", arg.getAttribute("Type")) + "/>");
    std::unique_ptr<DbParam> p(DbParam::createType(column));
    if (!p) throw CvException("Unrecognised procedure argument type.");
    if (isYes(null)) {
        // The value of a null argument is not sent: one that does not read is no error.
        try {
            p->valueFromString(value, format);
        } catch (const CvException&) {
        }
        p->setNull(true);
    } else {
        xmlquery::readValue(*p, arg, "ARG", column.name());
    }
    xmlquery::trace(1, "XMLFromQuery::getArg()", p->valueAsString());
    return p.release();
}

DbParam* XMLFromQuery::getArg(CvXMLElement& arg) {
    const RWEString type = arg.getAttribute("Type");
    std::unique_ptr<DbParam> p(DbParam::createType(DbParam::typeFromString(type)));
    if (!p) throw CvException("Unrecognised procedure argument type: " + type);
    if (isYes(arg.getAttribute("Null"))) {
        p->setNull(true);
    } else {
        xmlquery::readValue(*p, arg, "ARG");
    }
    xmlquery::trace(1, "XMLFromQuery::getArg()", p->valueAsString());
    return p.release();
}

void XMLFromQuery::getProc(const RWEString& name, int argumentCount, RWDBStoredProc& proc,
                           RWDBSchema& params) {
    xmlquery::trace(4, "XMLFromQuery::getProc", name);
    xmlquery::trace(10, "XMLFromQuery::getProc", "get stored proc.");
    if (argumentCount == 0) {
        // Called as it stands: an unknown name fails when it is executed.
        proc = database().storedProc(name, _connection, params, RWDBColumn());
        xmlquery::trace(10, "XMLFromQuery::getProc", "check exists.");
    } else {
        proc = database().storedProc(name, _connection);
        xmlquery::check(proc.status());
        xmlquery::trace(10, "XMLFromQuery::getProc", "check exists.");
        if (!proc.exists(_connection, false))
            throw CvException("Specified stored proc not found in db: " + name);
        xmlquery::trace(10, "XMLFromQuery::getProc", "check schema.");
        params = proc.params(_connection, false);
        if (!params.isValid())
            throw CvException("Procedure: " + name + " has invalid schema: " + params.asString());
    }
    xmlquery::trace(10, "XMLFromQuery::getProc", "done.");
}

CvXMLElement* XMLFromQuery::executeProc(CvXMLElement& request) {
    xmlquery::trace(3, "XMLFromQuery::executeProc()", "");
    auto answer = std::make_unique<CvXMLElement>(nullptr, "DATASET");
    Stopwatch watch(1);
    const RWEString name = request.getAttribute("Name");
    std::vector<std::unique_ptr<DbParam>> params;
    try {
        std::vector<CvXMLElement*> args;
        int position = 0;
        while (CvXMLElement* arg = request.getElement(position, "ARG")) args.push_back(arg);

        RequestSavepoint savepoint(_connection, kRequestSavepoint);
        RWDBStoredProc proc;
        RWDBSchema schema;
        getProc(name, static_cast<int>(args.size()), proc, schema);
        xmlquery::trace(10, "XMLFromQuery::executeProc()", "set xml params.");
        if (args.size() > kMaxArguments)
            throw CvException("Cannot accept more than 32 arguments to a stored procedure");
        if (args.size() > schema.entries())
            throw CvException("There are too many parameters for procedure call.");

        bool hasOutput = false;
        for (size_t i = 0; i < args.size(); ++i) {
            xmlquery::trace(3, "XMLFromQuery::executeProc()", RWEString::format("index=%zu", i));
            RWDBColumn column = schema.column(i);
            if (column.status().errorCode() == RWDBStatus::invalidPosition)
                xmlquery::always("XMLFromQuery::executeProc",
                                 "Procedure: " + name + "  Invalid position: " + std::to_string(i));
            std::unique_ptr<DbParam> p(getArg(*args[i], column));
            if (p->isOutput()) {
                p->addToProc(proc);  // by address, whatever Null says
                hasOutput = true;
            } else if (p->isNull()) {
                p->addNull(proc);
            } else {
                p->addToProc(proc);
            }
            params.push_back(std::move(p));
        }

        xmlquery::trace(3, "XMLFromQuery::executeProc()", "executing");
        xmlquery::check(proc.execute(_connection).status());
        if (hasOutput) {
            xmlquery::trace(3, "XMLFromQuery::executeProc()", "fetchReturnParams");
            xmlquery::check(proc.fetchReturnParams());
        }

        xmlquery::trace(3, "XMLFromQuery::executeProc()", "fill return XML");
        for (size_t i = 0; i < args.size(); ++i) {
            const DbParam& p = *params[i];
            auto* copy =
                static_cast<CvXMLElement*>(answer->appendChild(new CvXMLElement(*args[i])));
            copy->clearAndDestroy(0, 1);
            if (p.isNull() || (p.isOutput() && proc.isNull(i))) {
                copy->setAttribute("Null", "yes", 1);
                delete copy->removeAttribute("Value");
            } else {
                copy->setAttribute("Value", p.valueAsString(), 1);
                delete copy->removeAttribute("Null");
            }
        }
        xmlquery::trace(3, "XMLFromQuery::executeProc()", "Fetch return value.");
        CvXMLElement* ret = answer->appendElement("ARG");
        ret->setAttribute("Name", "ReturnValue", 0);
        const RWDBValue value = proc.returnValue();
        if (value.isNull()) {
            ret->setAttribute("Null", "yes", 0);
        } else {
            ret->setAttribute("Value", value.asString(), 0);
        }
        params.clear();
        savepoint.release();
    } catch (CvException& e) {
        params.clear();
        e.context("executing Oracle stored proc: " + name);
        e.traceMessage("XMLFromQuery::executeProc()");
        if (xmlquery::level() > 0) e.context(xmlquery::text(request));
        throw;
    }
    xmlquery::reportSlow("XMLFromQuery::executeProc()", "Procedure: " + name, watch.stop());
    return answer.release();
}
