// File types of report task programs (cv_file_control with the period of their frequency
// from cv_frequency), looked up by key or by frequency id, and TaskFileEntry: one file
// registered for a task in task_filename.
#pragma once

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class XMLQueryInterface;

// The collectable string value is the key (cv_file_control.file_type_id).
class CvFileType : public RWCollectableString {
  public:
    CvFileType(int frequency, const RWEString& frequencyId, const RWEString& fileType,
               const RWEString& key, const RWEString& entityId, const RWEString& entityName);
    ~CvFileType() override;

    int _frequency;            // minutes; 1440 when the seconds are empty
    RWEString _frequencyId;    // decimal, without leading zeros
    RWEString _fileType;
    RWEString _entityId;       // decimal
    RWEString _entityName;
};

// A frequency id (the integer value) pointing at the file type it indexes (not owned).
class CvFileTypeMapEntry : public RWCollectableInt {
  public:
    CvFileTypeMapEntry(int frequencyId, CvFileType* fileType)
        : RWCollectableInt(frequencyId), _fileType(fileType) {}
    ~CvFileTypeMapEntry() override;
    CvFileType* fileType() const { return _fileType; }

  private:
    CvFileType* _fileType;
};

class CvFileTypeManager {
  public:
    CvFileTypeManager();
    CvFileTypeManager(const CvFileTypeManager&) = delete;
    CvFileTypeManager& operator=(const CvFileTypeManager&) = delete;
    virtual ~CvFileTypeManager();

    // Reads every file type and adds it (a second call adds them all again). A failed
    // request passes out; what was added stays.
    void populateFileType(XMLQueryInterface& query);
    // The first in key order with exactly this key, or null.
    CvFileType* findFileType(const RWEString& key) const;
    // The file type read first with this frequency id, or null.
    CvFileType* findByFrequencyId(int frequencyId) const;
    size_t entries() const { return _fileTypes.entries(); }

  private:
    RWESortedVector _fileTypes;
    RWHashTable _frequencyIndex;
};

// The integer value is the file's id.
class TaskFileEntry : public RWCollectableInt {
  public:
    TaskFileEntry(int id, RWEString filename) : RWCollectableInt(id), _filename(filename) {}
    ~TaskFileEntry() override;
    int Id() const { return value(); }
    RWEString filename() const { return _filename; }

  private:
    RWEString _filename;
};
