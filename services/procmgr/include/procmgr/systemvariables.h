// CvSystemVariables: the installation's system values that cvpm reads once at start-up
// (SAEXT_SOFTALARM), from the view cv_system_values_v over an in-process query
// connection. Trace switch: CV_SYSTEM_VAR_TRACE.
#pragma once

#include "dbext/dbconnectiondef.h"

class CvSystemVariables {
  public:
    // The login of DBUSER and DBSID (the password from the password collector).
    CvSystemVariables();
    explicit CvSystemVariables(const DbConnectionDef& connection);
    virtual ~CvSystemVariables();

    // Reads the view; failures pass to the caller and leave the switch off.
    void load();
    bool saExtEnabled() const { return _saExtEnabled; }

    static const char sql[];

  private:
    DbConnectionDef _connection;
    bool _saExtEnabled = false;
};
