// samplefeeder's one class: the options, the choice of a stored sample and of the period,
// and the copy of the sample with its times moved to that period.
#pragma once

#include <iosfwd>

#include "kit/time.h"
#include "kitext/rwestring.h"

class RWOrdered;

class DataEnv {
  public:
    enum FileType { K9STRIP, TRA, TRX, SM, CPH, IWF, DBS, MSCPM, UNKNOWN };

    DataEnv() = default;
    virtual ~DataEnv();

    // parseArgs, then seeds rand() with the time; 0 after a usage error (reported with the
    // usage text on standard error).
    int startup(int argc, char** argv);
    // Fills the options; a failed check raises CvUsageException with its message.
    void parseArgs(int argc, char** argv);
    void usage(const char* program);
    // One feeding step: writes one output file.
    void run();

    int isWeekday(const RWDate& date) const;
    // The names in the directory that the filter matches as a whole; their count.
    int readDirectory(const RWEString& directory, RWOrdered& names);
    RWEString selectFile(RWOrdered& names);
    // The period end for a reference time: back to the hour, forward whole periods.
    RWTime getNewTime(const RWTime& t) const;
    void copyTheFile(const RWEString& sample, const RWTime& periodEnd);
    void setHourMinute(const RWTime& periodEnd);
    static FileType findFileType(const RWEString& sample);
    static RWEString renameFile(const RWEString& sample, const RWTime& periodEnd);

    RWEString weekdayDir;
    RWEString weekendDir;
    RWEString outputDir;
    RWEString fileFilter = ".*";
    int frequency = 60;
    RWEString periodStartHour;
    RWEString periodEndHour;
    RWEString periodStartMinute;
    RWEString periodEndMinute;
    RWEString periodEndDateShort;
    RWEString periodEndDate;
    RWEString periodStartDateShort;
    RWEString periodStartDate;
    RWEString startText;
    int useGzip = 0;
    int renameOutput = 0;

    // The lines of the input converted into the output by type, with the period fields
    // that setHourMinute filled.
    void convert(FileType type, std::istream& in, std::ostream& out);
};
