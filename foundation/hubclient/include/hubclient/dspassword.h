// The password that a client of the project's data servers logs in with: the environment
// variable CV_DS_PASSWORD when it is set, else the one line of the file that
// CV_DS_PASSWORD_FILE names (its trailing line end dropped), else none. The file must be
// a regular file that neither group nor others can read.
#pragma once

#include "kitext/rwestring.h"

// True with the password in `password` when one is configured; false (and `password`
// empty) when neither variable is set. CvException naming the file when the file cannot
// be read or is not a private regular file.
bool dataServerPassword(RWEString& password);
