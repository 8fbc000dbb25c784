// CvDBConnect: the database login file of a program (option -pf). One line "user@sid";
// lines starting with "#" and blank lines are skipped. A "/password" part after the user
// is accepted and ignored: the password comes from the password collector. The file must
// be a regular file that neither its group nor others may read.
#pragma once

#include "kitext/rwestring.h"

class CvDBConnect {
  public:
    CvDBConnect() = default;

    // Reads the file; raises CvException naming it when it cannot be opened, is not a
    // regular file, is readable by group or others, or does not hold one login line.
    void read(const RWEString& path);
    // Takes the login from the file's text; `path` names the file in errors.
    void parse(const RWEString& text, const RWEString& path);

    const RWEString& sid() const { return _sid; }
    const RWEString& username() const { return _username; }
    // Always empty: no password is taken from the file.
    const RWEString& password() const { return _password; }

  private:
    RWEString _sid;
    RWEString _username;
    RWEString _password;
};
