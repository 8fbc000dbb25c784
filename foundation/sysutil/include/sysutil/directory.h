// Directory: a directory path with the operations programs need on their working and
// output trees. Directory_iterator: the entries of one directory, filtered by type.
#pragma once

#include "kitext/rwestring.h"

class Directory_iterator;

class Directory : public RWEString {
  public:
    Directory() = default;
    Directory(const char* path) : RWEString(path) {}       // NOLINT: a path is a directory
    Directory(const RWEString& path) : RWEString(path) {}  // NOLINT

    // 1 a directory; 0 another type or no such entry; -1 the status cannot be read.
    static int exists(const char* path);
    // One directory, 0777 less the umask: 1, or -1 on failure.
    static int createsingledir(const char* path);

    // The directory and every missing parent: 1 when all exist afterwards; 0 for an empty
    // path or one without components; otherwise what the failing step answered.
    int create();
    // 1 when a file can be created in the directory, probed by creating and removing a
    // new file under a name that nobody else can hold.
    int isWriteable();
    // Removes everything below the directory and then the directory: 1 when all of it
    // went. A symbolic link is never followed: one named by this path is refused (0),
    // and links inside are removed as links, whatever they point to.
    int deepDelete();
    // The same for the entry `name` of the open directory `dirFd`: a directory there is
    // removed with everything below it (1 when all of it went); anything else, a symbolic
    // link included, is left alone (0).
    static int deepDeleteAt(int dirFd, const char* name);
    // A new empty file (mode 0600) in the directory, created exclusively; its full path,
    // or an empty string when the directory is not writable or no file could be made.
    // At most five characters of the prefix are used.
    RWEString uniqueFilename(const RWEString& prefix);
    // Removes the contents of the iterator's directory and then the directory itself,
    // the same way as deepDelete.
    int rmComponents(Directory_iterator& it);
};

// A fixed underlying type: any other value is valid and matches nothing.
enum Diriter_file_type : int {
    Diriter_regular = 1,         // regular files, judged through symbolic links
    Diriter_directory = 2,       // directories, "." and ".." included
    Diriter_any = 3,             // every entry, without looking at its status
    Diriter_regular_nolink = 4,  // regular files, a symbolic link never being one
    Diriter_fifo = 5             // named pipes
};

class Directory_iterator {
  public:
    Directory_iterator(const RWEString& path, Diriter_file_type type);
    Directory_iterator(Directory& directory, Diriter_file_type type);
    ~Directory_iterator();
    Directory_iterator(const Directory_iterator&) = delete;
    Directory_iterator& operator=(const Directory_iterator&) = delete;

    void reset(const RWEString& path, Diriter_file_type type);
    void reset(Directory& directory, Diriter_file_type type);
    // The name of the next entry of the wanted type; empty at the end or when the
    // directory could not be opened.
    RWEString operator()();
    const RWEString& path() const { return _path; }

  private:
    void open();
    void closeStream();

    void* _dir = nullptr;  // the open directory stream
    Diriter_file_type _type;
    RWEString _path;
};
