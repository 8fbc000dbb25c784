// Names of new files: UniqueFilename, and TempFilename and TempFile, which remove their
// file at the end. Every name is made by creating its file (empty, mode 0600) in one
// exclusive step, so that nobody can have planted a file or a symbolic link under it;
// the file stays for the caller. The directory is the one given, else TMPDIR when it is
// a writable directory, else /tmp; at most five characters of a prefix are used. A name
// that cannot be made is empty.
#pragma once

#include <iosfwd>
#include <memory>

#include "kitext/rwestring.h"

class UniqueFilename {
  public:
    UniqueFilename() { generate(); }
    explicit UniqueFilename(const RWEString& prefix) { generate(prefix); }
    UniqueFilename(const RWEString& directory, const RWEString& prefix) {
        generate(directory, prefix);
    }
    virtual ~UniqueFilename();

    // Each makes a new file and name; a file made earlier stays where it is.
    void generate();
    void generate(const RWEString& prefix);
    void generate(const RWEString& directory, const RWEString& prefix);
    // Takes the characters of `exclude` and of the standard set out of the prefix and
    // appends `suffix` (when not null) before making the name.
    void generate(const RWEString& directory, const RWEString& prefix, const RWEString& exclude,
                  const char* suffix);
    void doGenerate(const char* directory, const char* prefix);

    const RWEString& filename() const { return _name; }
    const RWEString& operator()() const { return _name; }
    // Removes the file named; failures are ignored.
    void unlink();

    // Slash, backslash, tab, CR, LF, VT and ! @ % ^ & * | ` ' : ; ? ".
    static const RWEString _standard_exclude;

  private:
    RWEString _name;
};

class TempFilename : public UniqueFilename {
  public:
    explicit TempFilename(int removeAtEnd);
    TempFilename(const RWEString& directory, const RWEString& prefix, int removeAtEnd);
    ~TempFilename() override;

  private:
    int _removeAtEnd;
};

// A new file (prefix "CVRN") with an output stream on it; both go at the end. The
// stream's descriptor is close-on-exec: a command started meanwhile does not inherit it.
class TempFile : public UniqueFilename {
  public:
    TempFile();
    ~TempFile() override;

    int isValid() const { return _stream ? 1 : 0; }
    RWEString filename() const { return UniqueFilename::filename(); }
    // Only while isValid().
    std::ostream& os();

  private:
    struct Stream;
    std::unique_ptr<Stream> _stream;
};
