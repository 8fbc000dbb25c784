// Interfaces that plug-ins implement for their callers: the environment that report
// generator plug-ins create, and the control of the data-dictionary manager.
#pragma once

class CvXMLElement;
class CvStatusProvider;
class CvServiceProvider;

class SharedEnv {
  public:
    SharedEnv() = default;
    virtual ~SharedEnv();
    // Runs an XML query and returns the answer tree, which the caller owns.
    virtual CvXMLElement* runQuery(CvXMLElement& query, CvStatusProvider* status) = 0;
    virtual int refreshScenarios();
};

class DDManagerControl {
  public:
    DDManagerControl() = default;
    virtual ~DDManagerControl();
    virtual int refreshUDC(CvServiceProvider* provider) = 0;
    virtual int refreshDDUpdate(CvServiceProvider* provider) = 0;
    virtual int configure(CvServiceProvider* provider) = 0;
    virtual int configured() = 0;
};
