// FormFileHeader: the standard header entry of a form file written by the system:
//   (formFileType <product> <file type>
//     (formatVersion <version>)
//     (generatedByApplication <application> <application version>)
//     (originalOwner <login name>)
//   )
#pragma once

#include <iosfwd>

#include "kitext/rwestring.h"
#include "sysutil/formfile.h"

class FormFileHeader {
  public:
    // Built from the five texts (none may be null) and the effective user's login name.
    FormFileHeader(const char* productName, const char* fileType, const char* formatVersion,
                   const char* application, const char* applicationVersion);
    // Read from the stream when it is in a good state; otherwise empty and invalid.
    explicit FormFileHeader(std::istream& is);
    virtual ~FormFileHeader();

    // The header with a two-blank indent and the editor footer; 1 when the stream is
    // still good afterwards.
    int write(std::ostream& os);

    RWEString productName() const;
    RWEString fileType() const;
    RWEString formatVersion() const;
    RWEString generatedByApplication() const;
    RWEString applicationVersion() const;
    RWEString originalOwner() const;

    // 1 when the entry has the standard shape: named "formFileType", two values, and
    // exactly the three children above in any order.
    int validate() const;
    // 1 for a header built from texts; the result of validate() for one read.
    int isValid() const { return _valid; }
    const FormFileEntry& entry() const { return _entry; }

  private:
    RWEString valueOf(const char* child, int index) const;

    FormFileEntry _entry;
    int _valid = 0;
};
