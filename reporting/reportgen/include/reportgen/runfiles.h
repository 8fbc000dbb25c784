// Where a report run named in a client's request may write and connect. The request names
// its spool and log files and the data servers and process manager of the run; the
// generator accepts only files in the installation's report folders and only the
// installation's own service addresses.
#pragma once

#include "kitext/rwestring.h"

namespace reportgen {

// RG_SPOOLDIR, "/tmp" when unset or empty.
RWEString spoolFolder();
// RG_LOGS, the spool folder when unset or empty.
RWEString logFolder();

// The absolute path of `name` when it lies in `folder` (a relative name lies in it): the
// directory part resolved (realpath) is the folder or below it, and the file, when it
// exists, is a regular file and not a link. Empty otherwise (also for an empty name).
RWEString confinedPath(const RWEString& name, const RWEString& folder);

// The spool file's absolute path in the spool folder; "-" stays "-". CvException
// "Spool file outside the spool folder: " + name otherwise.
RWEString confineSpoolFile(const RWEString& name);
// The log file's absolute path in the log folder. CvException
// "Log file outside the log folder: " + name otherwise.
RWEString confineLogFile(const RWEString& name);

// True for an empty address and for "port@host" (or a bare port) whose port is one of
// FX_DS_PORT, RS_DS_PORT, PM_PORT, CV_PM_PORT (each a port or "port@host") and whose host
// is the local host name, "localhost", "127.0.0.1" or CV_SERVER.
bool allowedAddress(const RWEString& address);
// CvException "Address not allowed: " + address unless allowedAddress.
void checkAddress(const RWEString& address);

// The local host name; empty when it cannot be read.
RWEString localHostName();

}  // namespace reportgen
