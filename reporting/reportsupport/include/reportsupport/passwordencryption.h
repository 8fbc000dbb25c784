// Stored passwords as printable texts: AES-256-GCM with a fresh random nonce per text,
// the key read once from the file that CV_PASSWORD_KEY_FILE names (64 hexadecimal
// characters; a regular file of the effective user, no group or other permission).
// Failures answer "0" and set a sticky error flag with a message; nothing is raised.
#pragma once

#include "kitext/rwestring.h"

class PasswordEncryption {
  public:
    PasswordEncryption() = default;
    virtual ~PasswordEncryption();

    // A printable text of the marker and base64 of nonce, ciphertext and tag; "0" for an
    // empty password (flag untouched) and for a rejected one.
    RWEString encrypt(const RWEString& password);
    // The password; "0" for a text of two characters or fewer (flag untouched) and for
    // one that is not printable or does not authenticate under the key.
    RWEString decrypt(const RWEString& scrambled);
    int error() const { return _error; }
    RWCString errorMessage() const { return _errorMessage; }

    // Printable passwords of at most this many characters are accepted.
    static constexpr size_t maxPasswordLength = 255;

  private:
    RWEString reject(const RWCString& message);

    int _error = 0;
    RWCString _errorMessage;
};
