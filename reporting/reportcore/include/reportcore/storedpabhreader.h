// StoredPABHReader: reads the stored peak-average-busy-hour rows (RG_Stored_PABH) of one
// busy-hour definition within a date-time scope through a query interface into a PABH data
// set. The definition id and both times are bound, never written into the SQL text.
#pragma once

class DateTimeScope;
class PABHDataset;
class XMLQueryInterface;

class StoredPABHReader {
  public:
    // Neither is owned.
    StoredPABHReader(XMLQueryInterface& query, PABHDataset* dataset);
    virtual ~StoredPABHReader();

    // The rows stamped from the scope's first time to one second before its last time
    // whose date the scope includes. CvException "Busy hour query returning invalid times:
    // <period>/<tstamp>" for a stamp (or, unless the data set aggregates All Hours, a
    // period) that does not read as "%Y-%m-%d %H:%M:%S"; the query interface's and the
    // builder's errors pass through.
    void fetch(int busyHourId, DateTimeScope* scope);

  private:
    XMLQueryInterface& _query;
    PABHDataset* _dataset;
};
