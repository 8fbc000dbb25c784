// CvExpStateInitializer: the hook through which the owner of a run's expression state
// prepares it before the objects are evaluated and clears it afterwards. The report
// engine's evaluation contexts and table definitions implement it.
#pragma once

class CvExpState;
class Filterable;

class CvExpStateInitializer {
  public:
    virtual ~CvExpStateInitializer();
    virtual void initialiseRun(CvExpState* state, Filterable* object) = 0;
    virtual void terminateRun(CvExpState* state, Filterable* object) = 0;
    // The state the run's expressions are evaluated with.
    virtual CvExpState* theState() = 0;
};
