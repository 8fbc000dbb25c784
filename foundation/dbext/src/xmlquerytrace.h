// The trace and timing switches of the XML request executor, shared by its sources.
#pragma once

#include "kit/cstring.h"
#include "kitext/rwestring.h"
#include "tracelog/trace.h"

class CvException;
class CvXMLElement;
class DbParam;
class RWDBStatus;

namespace xmlquery {

// CV_TRACE_XMLQUERY, a level.
int level();
// CV_TIME_XMLQUERY, seconds after which a request is reported as slow (0: never).
int slowSeconds();
// A trace line when the level is at least `at`.
void trace(int at, const char* function, const RWCString& message);
// A trace line whatever the level.
void always(const char* function, const RWCString& message);
// The slow-request line ("Slow " + what + " took " + seconds + "s.") when the request took
// longer than CV_TIME_XMLQUERY seconds.
void reportSlow(const char* function, const RWCString& what, double seconds);
// The request as XML text.
RWCString text(const CvXMLElement& element);
// Throws CvDBException for a failing status (end of fetch is no failure), so that a
// connection without the pool's error handler fails the same way.
void check(const RWDBStatus& status);
// Reads a request's value text into its parameter. A value the parameter cannot hold (not a
// number, out of its type's range, an unreadable date) throws CvException naming the
// element kind ("ARG" or "BIND") and its Name, else `fallbackName` when not empty.
void readValue(DbParam& param, const CvXMLElement& element, const char* kind,
               const RWEString& fallbackName = RWEString());

}  // namespace xmlquery
