// XMLQueryInterface: executes one query element and returns the answer element, whether
// the query goes to a data server or to a query server in the same process.
#pragma once

class CvXMLElement;

class XMLQueryInterface {
  public:
    virtual ~XMLQueryInterface();
    // The answer as a new tree that the caller owns; failures are raised as CvException.
    virtual CvXMLElement* executeQuery(CvXMLElement& query) = 0;
};
