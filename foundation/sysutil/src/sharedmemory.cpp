#include "sysutil/sharedmemory.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "childsupport.h"
#include "sysutil/olist.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment shareTrace("AF_SHARE_TRACE");

bool tidying = false;

void traceLine(const RWEString& text) {
    if (shareTrace) cvWriteLine(std::cout, "AF_SHARE_TRACE: " + text);
}

void reportError(const char* call, int err) {
    cvWriteLine(std::cerr, RWEString::format("Error: %s=%d (%s)", call, err, std::strerror(err)));
}

}  // namespace

Olist& Share::_list = *new Olist;
Olist& Share::_infoCache = *new Olist;

ShareInfo::ShareInfo(const char* name, long k, char* addr, int id, int isValid, int created)
    : address(addr),
      key(k),
      valid(isValid != 0),
      isNew(created != 0),
      shmId(id),
      fileName(name ? name : "") {
    traceLine(RWEString::format("ShareInfo::ShareInfo(%s, %ld)", fileName.data(), key));
}

ShareInfo::~ShareInfo() {
    traceLine(RWEString::format("ShareInfo::~ShareInfo(%s, %ld)", fileName.data(), key));
}

long Share::genkey(const char* path) {
    struct stat st {};
    if (!path || ::stat(path, &st) != 0) return -1;
    const char* slash = std::strrchr(path, '/');
    unsigned sum = 0;
    for (const char* p = slash ? slash + 1 : path; *p; ++p) sum += static_cast<unsigned char>(*p);
    return static_cast<long>(st.st_ino | 0x4E000000UL | ((sum % 256UL) << 16));
}

ShareInfo* Share::findInfoInCache(long key) {
    Olist_iterator it(&_infoCache);
    while (void* item = it()) {
        auto* info = static_cast<ShareInfo*>(item);
        if (info->key == key) return info;
    }
    return nullptr;
}

Share::Share(const char* fileName, size_t size) {
    _list.append(this);
    const long key = genkey(fileName);
    if (key == -1) return;
    _info = findInfoInCache(key);
    if (!_info) {
        bool created = true;
        int id = ::shmget(static_cast<key_t>(key), size, IPC_CREAT | IPC_EXCL | 0600);
        if (id == -1 && errno == EEXIST) {
            created = false;
            id = ::shmget(static_cast<key_t>(key), 0, 0);
        }
        char* address = nullptr;
        if (id == -1) {
            reportError("shmget", errno);
        } else {
            void* at = ::shmat(id, nullptr, 0);
            if (at == reinterpret_cast<void*>(-1))
                reportError("shmat", errno);
            else
                address = static_cast<char*>(at);
        }
        _info = new ShareInfo(fileName, key, address, id, address != nullptr, created);
        _infoCache.append(_info);
    }
    ++_info->refCount;
}

Share::~Share() {
    traceLine(RWEString("Share::~Share(") + (_info ? _info->fileName : RWEString("UNKOWN")) + ")");
    if (!tidying) _list.remove(this);
    if (!_info) return;
    if (--_info->refCount > 0) {
        traceLine(RWEString::format("Reference Count for %s = %d", _info->fileName.data(),
                                    _info->refCount));
        return;
    }
    _infoCache.remove(_info);
    if (_info->address && ::shmdt(_info->address) != 0) reportError("shmdt", errno);
    shmid_ds ds{};
    if (_info->shmId != -1 && ::shmctl(_info->shmId, IPC_STAT, &ds) == 0 && ds.shm_nattch == 0) {
        traceLine("Trying to unload " + _info->fileName + " from shared memory");
        if (::shmctl(_info->shmId, IPC_RMID, nullptr) != 0 && errno != EPERM) {
            const int err = errno;
            cvWriteLine(std::cerr,
                        RWEString::format("Error: shmctl IPC_RMID=%d %s", err, std::strerror(err)));
        }
    }
    delete _info;
    _info = nullptr;
}

void Share::tidy() {
    tidying = true;
    {
        Olist_iterator it(&_list);
        while (void* item = it()) delete static_cast<Share*>(item);
    }
    _list.removeall(1);
    tidying = false;
}
