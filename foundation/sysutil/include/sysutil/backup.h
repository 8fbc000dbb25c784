// MakeBackupFile: a backup copy of a form file, written from the entry tree in memory.
// The copy goes next to the file (the previous one kept under a numbered extension),
// else into a backup directory under the user's name, else under a unique name there.
// Copies are created new (never through an existing file or link) with the mode of the
// file they back up.
#pragma once

#include "kitext/rwestring.h"

class FormFileEntry;

class MakeBackupFile {
  public:
    // `entry` is not owned and may be null.
    MakeBackupFile(FormFileEntry* entry, const RWEString& fileName, const RWEString& shortName);
    virtual ~MakeBackupFile();

    // Makes the backup; 1 when a copy was saved.
    int saveFile();
    // Writes the tree into a new file at `path`; 1 when it was written whole.
    int saveFile(const RWEString& path);

    // The text for the user when every attempt failed.
    RWEString warning() const;
    // "Backup copy of <copyOf, or the file name> saved in <savedIn>" on standard output.
    void writeMessage(const RWEString& savedIn, const RWEString& copyOf) const;

    void setDirectory(const RWEString& directory);        // kept with one closing "/"
    void setBackupExtension(const RWEString& extension);  // "." + extension
    void setExtensionNumber(const RWEString& number) { _extensionNumber = number; }
    RWEString getDirectory() const { return _directory; }
    RWEString getBackupExtension() const { return _backupExtension; }
    RWEString getExtensionNumber() const { return _extensionNumber; }

  private:
    int writeTo(int fd) const;

    FormFileEntry* _entry;
    RWEString _fileName;
    RWEString _shortName;
    RWEString _directory = "/tmp/";
    RWEString _extensionNumber = "2";
    RWEString _backupExtension = ".bak";
};
