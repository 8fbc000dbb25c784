// The repository kinds the standard factory makes: type 1, CvASCIIRepository, fills its
// package from a delimited data file, one object per line; type 2, CvXMLRepository,
// stands for a package whose objects come with the definition document itself.
//
// The data file is read with read(2) in blocks, never mapped: a file shortened while it
// is read ends early instead of faulting the process.
#pragma once

#include <vector>

#include "gwmodel/repository.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/tokenizer.h"

// The fields of a data file, line by line:
//   while (!t.end()) { fields by next(); t.nextLine(); }
// A line ends at a newline; a last line without one counts once. Within a line the
// separator splits fields (adjacent ones give an empty field, a leading one an empty
// first field); every other byte belongs to its field. Past the last field of a line
// next() answers empty fields.
class CvDataFileTokenizer : public CvTokenizer {
  public:
    // "Error opening file: F, <system text>" when the file cannot be opened.
    CvDataFileTokenizer(const RWEString& path, char separator);
    ~CvDataFileTokenizer() override;
    CvDataFileTokenizer(const CvDataFileTokenizer&) = delete;
    CvDataFileTokenizer& operator=(const CvDataFileTokenizer&) = delete;

    RWEString next() override;
    // 1 once no line is left (at once for an empty file).
    int end() override { return done_; }
    void nextLine();
    // True once the last field of the current line has been answered (and at the end).
    bool endOfLine() const { return done_ != 0 || (!firstField_ && cursor_ >= lineEnd_); }
    // The bytes read so far; 0 after construction means an empty file.
    size_t bytesRead() const { return bytesRead_; }

  private:
    // Makes [lineStart_, lineEnd_) one whole line in the buffer, or sets done_.
    void loadLine();
    // Reads more after the kept bytes; false at the end of the file.
    bool fill();

    RWEString path_;
    int fd_ = -1;
    char separator_;
    std::vector<char> buffer_;
    size_t filled_ = 0;
    size_t lineStart_ = 0;
    size_t lineEnd_ = 0;  // at the newline, or at filled_ for a last line without one
    size_t cursor_ = 0;
    size_t bytesRead_ = 0;
    bool firstField_ = true;
    bool eof_ = false;
    int done_ = 0;
};

class CvASCIIRepository : public CvRepository {
  public:
    // No fields, the package's name as file name, TAB as separator.
    explicit CvASCIIRepository(CvPackage* package);
    ~CvASCIIRepository() override;

    // The next column of the data file.
    void addField(const RWEString& name, const CvNamedValuePairs& attributes) override;
    // The base's keys, then "SCHEMA_SOURCE" (the file goes beside the definition),
    // "File" (relative to the current directory part, or absolute) and "Separator"
    // (its first character), in the order given.
    void configure(const CvNamedValuePairs& pairs) override;
    // REPOSITORY Type="ASCII" with one CLASS (Name, File) and a DATAMEMBER per field.
    void xmlSchema(CvXMLElement* parent, int flag) override;
    // The whole data file into the object list; answers the list's entries.
    int read() override;
    // One object per remaining line, its fields read into `columns` in order.
    void readFromBuffer(CvDataFileTokenizer& tokens, RWOrdered& columns);

    const RWEString& fileName() const { return fileName_; }
    char separator() const { return separator_; }
    const RWOrdered& fields() const { return fields_; }

  private:
    RWOrdered fields_;  // owned RWCollectableStrings
    RWEString fileName_;
    char separator_ = '\t';
};

class CvXMLRepository : public CvRepository, public XMLResponseTarget {
  public:
    explicit CvXMLRepository(CvPackage* package);
    ~CvXMLRepository() override;

    // Writes nothing: the objects travel in the document's DATA section.
    void xmlSchema(CvXMLElement* parent, int flag) override;
    // Reads nothing; answers the package's object count.
    int read() override;
};

// Type 1 makes an ASCII repository, 2 an XML one; any other code throws
// "Unknown repository type: " and the code. Kinds of other libraries put their factory
// in front and pass the other codes here.
class CvStdRepositoryFactory : public CvRepositoryFactoryImp {
  public:
    CvRepository* create(CvRepository::Type type, CvPackage* package) override;
};
