// Handles on System V shared memory segments that belong to files: the IPC key is made
// from the file's inode number and name, and the handles of one segment share a counted
// ShareInfo record. The last handle detaches the segment and removes it once no process
// is attached any more. Handles, records and the lists are used from one thread.
#pragma once

#include <cstddef>

#include "kitext/rwestring.h"

class Olist;

class ShareInfo {
  public:
    ShareInfo(const char* fileName, long key, char* address, int shmId, int valid, int isNew);
    virtual ~ShareInfo();
    ShareInfo(const ShareInfo&) = delete;
    ShareInfo& operator=(const ShareInfo&) = delete;

    char* address;
    long key;
    int refCount = 0;
    bool valid;
    bool isNew;
    int shmId;  // -1 when the system gave none (0 is a valid identifier)
    RWEString fileName;
};

class Share {
  public:
    // A handle on the segment of `fileName`: the record of a segment already in use by
    // this process, else the segment found or created (`size` bytes, mode 0600) and
    // attached. A file that cannot be examined gives a handle without a record.
    Share(const char* fileName, size_t size);
    // Releases the handle; the last one of a record detaches and removes the segment.
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // The IPC key of a file: its inode number, 0x4E000000 and the byte sum of its last
    // path component (mod 256) shifted left by 16, or-ed together; -1 when the file
    // cannot be examined.
    static long genkey(const char* path);
    static ShareInfo* findInfoInCache(long key);
    // Deletes every live handle; only for handles made with new.
    static void tidy();

    long key() const { return _info ? _info->key : 0; }
    char* address() const { return _info ? _info->address : nullptr; }
    int isvalid() const { return _info && _info->valid ? 1 : 0; }
    int isnew() const { return _info && _info->isNew ? 1 : 0; }
    RWEString filename() const { return _info ? _info->fileName : RWEString(); }
    ShareInfo* info() const { return _info; }

    static Olist& _list;       // every live Share
    static Olist& _infoCache;  // every ShareInfo in use

  private:
    ShareInfo* _info = nullptr;
};
