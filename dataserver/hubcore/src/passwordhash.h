// Password hashes of the user repositories: SHA-512 crypt texts ("$6$", a 16-character
// random salt) made and checked with libcrypt's crypt_r, and a comparison whose time does
// not depend on where two texts differ.
#pragma once

#include "kitext/rwestring.h"

namespace hubcore {

// The crypt text of the password with a fresh random salt. CvException when no salt or
// hash could be made.
RWEString hashPassword(const RWEString& password);
// Whether the stored text is a crypt hash (it begins "$6$", "$5$", "$y$", "$2b$" ...)
// rather than a password kept in clear.
bool isPasswordHash(const RWEString& stored);
// Whether the presented password matches the stored text: a hash by hashing the
// presented password with the stored salt, a clear text directly; both in constant time.
bool passwordMatches(const RWEString& presented, const RWEString& stored);
// Byte comparison whose time depends only on the lengths.
bool constantTimeEqual(const RWEString& a, const RWEString& b);

}  // namespace hubcore
