// Advisory record locks on whole files (offset 0, length 0: however far the file grows).
// The locks are held per process: they exclude other processes, not other threads, and
// they go when the process ends or closes any descriptor of the file.
#pragma once

#include <signal.h>

#include "kitext/rwestring.h"

// Locks an open descriptor without waiting. Lock types are the platform's F_RDLCK,
// F_WRLCK and F_UNLCK.
class FileDesLocker {
  public:
    explicit FileDesLocker(int descriptor) : _fd(descriptor) {}
    // Releases this process's lock; the descriptor stays open (it is not owned).
    virtual ~FileDesLocker();
    FileDesLocker(const FileDesLocker&) = delete;
    FileDesLocker& operator=(const FileDesLocker&) = delete;

    int fd() const { return _fd; }
    // Releases the lock on the current descriptor, then keeps the new one.
    void fd(int descriptor);
    int isValid() const { return _fd >= 0 ? 1 : 0; }

    // 1 when granted; 0 when another process holds a conflicting lock or the request
    // failed. A missing descriptor also writes a message to standard error.
    int getLock(int lockType);
    int unlock();
    // 0 when no lock of another process would stop a lock of `lockType`, that holder's
    // process id when one would, -1 when the question failed.
    int testLock(int lockType) const;
    // 1 when the blocking holder reported is this process; the platform reports only
    // other processes' locks, so the caller's own lock gives 0.
    int haveLock(int lockType) const;

  private:
    int _fd;
};

// Opens (creating, 0666 less the umask) a lock file and waits for a shared or exclusive
// lock on it. The wait can be given up through the caller's flag (from a signal handler
// or another thread): once it holds 0 the wait returns without a lock within a few
// milliseconds, however the handler was installed. lock() always tells what is held.
class FileLock {
  public:
    enum FileLockType { NONE = 0, SHARED = 1, EXCLUSIVE = 2 };

    // The file is opened without following a symbolic link. An open failure is silent
    // (goodFile() is 0); otherwise getLock(exclusive).
    FileLock(const char* path, int exclusive, volatile sig_atomic_t* keepTrying = nullptr);
    // Releases a held lock and closes the file; the file stays on disk.
    virtual ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Releases a held lock first, then waits for the new one; 1 when granted.
    int getLock(int exclusive);
    void releaseLock();
    FileLockType lock() const { return _lock; }
    int goodFile() const { return _fd != -1 ? 1 : 0; }
    // "<system error text>: <path>" on standard error.
    void logError() const;

  private:
    // Steps shared by locking and unlocking: 1 when the request went through.
    int request(short type);

    int _fd = -1;
    FileLockType _lock = NONE;
    RWEString _name;
    volatile sig_atomic_t* _keepTrying;
};
