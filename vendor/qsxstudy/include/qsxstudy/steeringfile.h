// SteeringFile: the tab-separated list of a study task's produced files, one line per file
// (file, ECP name, kind, data-file base, destination path), written once after retrieval.
#pragma once

#include "kit/collections.h"
#include "kitext/rwestring.h"

class LogUser;

class SteeringFile {
  public:
    SteeringFile(RWOrdered& ecps, RWEString fileName, RWEString studyType, LogUser& log, RWEString dataFile,
                 RWEString destinationPath);
    virtual ~SteeringFile();
    SteeringFile(const SteeringFile&) = delete;
    SteeringFile& operator=(const SteeringFile&) = delete;

    // Writes the whole file (replacing one of the same name, never through a link) and
    // answers 1; every failure is a CvException: "Failed to open steering spool file: " +
    // name, "<data file> is a invalid data file name." (the file then stays empty),
    // "Invalid character in steering file field: " + a field holding a tab or line end.
    int write();

  private:
    RWOrdered& _ecps;
    RWEString _fileName;
    RWEString _studyType;
    [[maybe_unused]] LogUser& _log;  // kept for the object's life; nothing is logged
    RWEString _dataFile;
    RWEString _destinationPath;
};
