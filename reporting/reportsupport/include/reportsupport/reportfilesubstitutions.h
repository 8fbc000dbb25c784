// Report file names from patterns: $YESTERDAY, $YYYY, $YY, $MM, $DD, $HH24, $HH, $MI, $SS,
// $ID and $USER, each replaced at its first occurrence, in that order, local time.
#pragma once

#include "kit/time.h"
#include "kitext/rwestring.h"

class ReportFileSubstitutions {
  public:
    ReportFileSubstitutions(RWEString id, RWEString user, RWTime time);
    ~ReportFileSubstitutions();

    RWEString filename(RWEString pattern) const;

  private:
    RWTime _time;
    RWEString _id;
    RWEString _user;
};
