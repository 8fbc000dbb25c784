// CvEDSAsciiRepository: the repository of type 4 ("EDSASCII"). It fills a package from the
// delimited text files of an external-data-source document (view eds_ascii_doc_v: file name
// template, separator, frequency): one fixed file, or one per day, month or year of the
// report's range when the template holds "%Y", "%M" or "%D" (the first of each is replaced).
// Files are read with read(2) (a file truncated meanwhile ends early); every line whose key (and, for a time series, time stamp) names a
// known instance (and time) of the scenario becomes one object, with "instance_id",
// "tstamp_id" and the other fields from the line's columns. Other lines are skipped silently.
//
// Days advance by calendar day at local midnight, so a daylight-saving change skips no file.
#pragma once

#include <vector>

#include "edsrepo/edsrepository.h"

class CvColumn;
class CvDataFileTokenizer;
class RWEStringCollection;
struct CvRowRef;

class CvEDSAsciiRepository : public CvEDSRepository {
  public:
    CvEDSAsciiRepository(CvPackage* package, int connectionPolicy);
    ~CvEDSAsciiRepository() override;

    // The objects of every file of the range; answers the object list's entries.
    int read() override;
    CvRepository::Type type() const override { return EDSASCII; }

    // One opened file; `columns` are the package's columns of the fields, in order.
    void readFromBuffer(CvDataFileTokenizer& tokenizer, RWOrdered& columns,
                        const RWEString& fileName);
    // The fields of the current line.
    void readLine(CvDataFileTokenizer& tokenizer, RWEStringCollection& lineFields);
    bool getInstanceId(RWEString& id, const RWEStringCollection& lineFields);
    bool getTimestampId(RWEString& id, const RWEStringCollection& lineFields);
    void storeData(CvColumn& column, const CvRowRef& row, const RWEStringCollection& lineFields,
                   int fieldIndex);

    // The file name of the template for the day (local time).
    static RWEString expandFileName(const RWEString& pattern, const RWDateTime& day);

    const RWEString& fileNameTemplate() const { return fileName; }
    char fieldSeparator() const { return separator; }

  protected:
    void fetchDocumentInfo() override;
    void registerDataColumn(const RWEString& fieldName, const RWEString& edsColName,
                            int edsColPos) override;
    void registerPrimaryKey(const RWEString& colName, int colPos) override;
    void registerTimestamp(const RWEString& colName, int colPos) override;

  private:
    // Opens and reads one file of the range.
    void readFile(const RWEString& name);

    // What a time-stamp text read as (-1 no ISO text, 0 no known time, 1 the id), so that
    // the files' repeated texts are read once per load; bounded, emptied by every read.
    struct TimeText {
        int found;
        RWEString id;
    };
    std::unordered_map<RWEString, TimeText, RWEStringHash> timeTexts;

    RWEString fileName;
    std::vector<int> dataColumnPositions;
    std::vector<int> primaryKeyPositions;
    int timestampPosition = -1;
    char separator = '|';
};
