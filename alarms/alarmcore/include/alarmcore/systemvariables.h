// CvSaSystemVariables: the five installation settings of the alarm engine's external
// tables, read once from cv_system_values_v (names and values compared in upper case,
// other names ignored, the last row of a name wins).
#pragma once

class DbConnectionDef;

class CvSaSystemVariables {
  public:
    // The defaults, then load(connection); exceptions of the query pass to the caller.
    explicit CvSaSystemVariables(const DbConnectionDef& connection);
    CvSaSystemVariables(const CvSaSystemVariables&) = delete;
    CvSaSystemVariables& operator=(const CvSaSystemVariables&) = delete;
    virtual ~CvSaSystemVariables();

    // Overwrites the settings whose names the view holds.
    void load(const DbConnectionDef& connection);

    int extSoftAlarm = 0;        // SAEXT_SOFTALARM is "TRUE"
    int extStoreLeZero = 0;      // SAEXT_STORE_LE_ZERO is "TRUE"
    int extStoreBlockSize = 4000;  // SAEXT_STORE_BLOCKSIZE, only a leading number above 0
    int extQaStart = 0;          // SAEXT_QA_START, the leading number (0 without one)
    int extQaStop = 0;           // SAEXT_QA_STOP, the leading number (0 without one)
};
