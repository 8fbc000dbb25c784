// The database password of DBUSER, asked once per process of the site's password script
// "crypt_util.ksh" (run as "crypt_util.ksh -g <user>") and kept in memory afterwards.
#pragma once

#include <atomic>

#include "kitext/rwestring.h"

class RWMutexLock;

class PasswordCollector {
  public:
    // The password's length, the password in `password`; 0 with the reason in `error`
    // when none could be obtained.
    static int getPassword(RWEString& password, RWEString& error);
    // Collects the password unless that was done; raises CvException when it cannot.
    // The script is looked for in the absolute directories of PATH only (relative
    // entries are skipped). Its standard output is read to its end and one trailing line
    // end is taken off; it must end with exit status 0, and what it writes to standard
    // error goes to the process log. The password never appears in a trace line.
    static void collectPassword();

    // True once collected; the password is complete before this turns true.
    static std::atomic<bool> init_;
    static RWEString& _cachedPassword_;
    static RWMutexLock& _mutex_;
    static const char* _cryptScriptName_;
};
