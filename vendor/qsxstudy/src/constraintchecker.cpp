#include "qsxstudy/constraintchecker.h"

#include <iostream>

#include "domtree/xmlelement.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"

namespace {

RWEString messageOf(const CvException& e) {
    const char* why = e.why();
    return why ? RWEString(why) : RWEString();
}

}  // namespace

ConstraintChecker::ConstraintChecker(XMLQueryInterface* queryInterface, int instanceId,
                                     RWEString argumentValue, RWEString functionName)
    : _queryInterface(queryInterface),
      _instanceId(instanceId),
      _argumentValue(argumentValue),
      _functionName(functionName) {}

ConstraintChecker::~ConstraintChecker() = default;

int ConstraintChecker::check() {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startProcedure(_functionName);
    // Every argument is an input that carries its value (the builder's "true"), bound by
    // position; the names travel along.
    request.addProcedureArg("INT", RWEString(_instanceId, RWEString::formatInt), "instanceId", true);
    // The second argument goes only to the functions that take one (names compared exactly).
    if (_functionName == "qsx.VCSA_Constraints")
        request.addProcedureArg("STRING", _argumentValue, "ompHostName", true);
    else if (_functionName == "qsx.RFCT_Constraints465")
        request.addProcedureArg("STRING", _argumentValue, "dn", true);
    else if (_functionName == "qsx.RFCT_Bandwidth")
        request.addProcedureArg("INT", _argumentValue, "pollingInterval", true);
    else if (_functionName == "qsx.PLM1_6_Constraint")
        request.addProcedureArg("INT", _argumentValue, "plmmode", true);
    request.endNode();

    try {
        if (!_queryInterface) throw CvException("No database connection to ask.");
        SmartPtr<CvXMLElement> reply(_queryInterface->executeQuery(request));
        if (!reply.get()) throw CvException("No response from the database.");
        if (reply->getNodeName() == "ERROR") {
            const RWEString text = "Failed executing XML/SQL query: " + reply->getAttribute("Message");
            std::cout << text.data() << std::endl;
            throw CvException(text);
        }
        int result = 1;
        const RWOrdered args = reply->getNamedElements("DATASET.ARG");
        for (size_t i = 0; i < args.entries(); ++i) {
            const auto* arg = static_cast<const CvXMLElement*>(args.at(i));
            if (arg->getAttribute("Name") == "ReturnValue")
                result = rwLeadingInt(arg->getAttribute("Value").data());
        }
        return result;
    } catch (CvException& e) {
        const RWEString text = "Failed calling stored function: " + _functionName + messageOf(e);
        e.context(text);
        std::cout << text.data() << std::endl;
        throw;
    }
}
