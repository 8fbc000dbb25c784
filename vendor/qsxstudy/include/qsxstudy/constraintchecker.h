// Asks the database whether a study may start on an ECP or a cell: calls one stored
// function (its name package included, such as "qsx.HOM_Constraints") with the instance
// id as "instanceId" and, for the four functions that take one, a second argument, and
// answers the function's result.
//
//   ConstraintChecker checker(processor.localQuery, atoi(ecp.instanceId()), ecp.ompHostName(),
//                             "qsx.HOM_Constraints");
//   if (checker.check() != 0) ...   // refused
#pragma once

#include "kitext/rwestring.h"

class XMLQueryInterface;

class ConstraintChecker {
  public:
    // The value comes before the function name. The interface is not owned.
    ConstraintChecker(XMLQueryInterface* queryInterface, int instanceId, RWEString argumentValue,
                      RWEString functionName);
    virtual ~ConstraintChecker();

    // The last "ReturnValue" of the reply (atoi), 1 when there is none. An ERROR reply or
    // a failed call raises CvException with the context line "Failed calling stored
    // function: " + name + message, also written on standard output.
    int check();

  private:
    XMLQueryInterface* _queryInterface;
    int _instanceId;
    RWEString _argumentValue;
    RWEString _functionName;
};
