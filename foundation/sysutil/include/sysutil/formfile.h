// FormFileEntry: one node of a form file, the system's parenthesised configuration tree.
// An entry has a name, ordered text values ("strings") and ordered child entries
// ("entries"), and owns both. The text form:
//
//   (name value "quoted value" (child x)
//     # a comment; "#include file" adds the entries of that file here
//   )
//
// Reading is linear in the input and goes through the stream buffer; nesting deeper
// than nestingLimit() fails the read. Include directives and sub-file references
// ("%%formFile" entries) act only on streams read with readStream and the constructors;
// text read with readFromString treats them as plain text, and writeToString never
// touches a file. Read and look-up errors go to configenverrorhandler.
#pragma once

#include <iosfwd>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "sysutil/treenode.h"

class Digester;
class RWCRegexp;
class RWTime;

// The default date-and-time format of the typed date operations: "%d/%m/%y %H:%M:%S".
extern const char* FF_DATEFORMAT;

class FormFileEntry : public RWCollectable, public CVTreeNode {
    RWDECLARE_COLLECTABLE(FormFileEntry)
  public:
    FormFileEntry();
    FormFileEntry(const char* name, int valueCapacity, int childCapacity);
    // Reads one entry with readStream.
    explicit FormFileEntry(std::istream& is);
    // Reads one entry with shallowRead (sub-files unread); the number is not used.
    FormFileEntry(std::istream& is, int);
    FormFileEntry(const FormFileEntry& other);  // deep copy, node tag included
    FormFileEntry& operator=(const FormFileEntry& other);
    ~FormFileEntry() override;

    // Deep copy into this entry; the node tag stays.
    void copy(const FormFileEntry& other);
    FormFileEntry* clone() const;

    void clear();
    void clearAndDestroy() { clear(); }
    void clearStrings();
    void name(const RWEString& name) { _name = name; }
    const RWCString& name() const { return _name; }

    // --- Reading -------------------------------------------------------------------
    // 1 when an entry was read up to its closing parenthesis and all its sub-files were
    // read, else 0. Reading appends to the values and children; the name is replaced.
    virtual int readStream(std::istream& is);
    // As readStream; `empty` tells whether the input ended before any entry began (an
    // input with nothing but blanks and comments), which is no failure to its readers.
    int readWhole(std::istream& is, bool& empty);
    // As readStream, without reading sub-files.
    int shallowRead(std::istream& is);
    // Reads "(" and the name; 1 when both were read.
    int readName(RWCString& name, std::istream& is);
    // Reads values and children up to and including ")"; 1, or 0 at end of input.
    int readBody(std::istream& is);
    // Appends one token to `text`; `current` is the token's first character, already
    // taken from the stream, and receives the character that ended the token.
    static void getstring(std::istream& is, RWCString& text, int& current);
    // Takes the next character that is not white space and not in a comment (acting on
    // include directives for this entry); -1 at end of input.
    int nextNonSpace(std::istream& is);
    // Reads the entries of an included stream and appends each complete one; returns 0.
    int readInclude(std::istream& is);
    // Reads one entry from text. Include directives and sub-file references in the text
    // are plain text: no file is read.
    int readFromString(const char* text);

    // The deepest nesting a read accepts (default 1,000), counted from the top entry.
    static int nestingLimit();
    static void nestingLimit(int levels);

    // --- Writing -------------------------------------------------------------------
    // This entry and its children as text; the children of a sub-file reference are
    // left out (they live in the referenced file).
    virtual void shallowWrite(std::ostream& os, int level, const char* indent);
    // shallowWrite, then the referenced files below this entry.
    virtual void write(std::ostream& os, int level, const char* indent);
    // write at level 0, then the editor footer when `trailer` is set and indent not empty.
    virtual void write(std::ostream& os, const char* indent, int trailer);
    // The text write(os, indent, 0) gives, except that the children of sub-file
    // references are written inline: no file is written.
    RWEString writeToString(const char* indent);
    static void writeString(std::ostream& os, const char* text, int leadingBlank);
    static void writeString(std::ostream& os, const RWCString& text, int leadingBlank);
    static void indent(std::ostream& os, int n, const char* text);

    // --- Sub-files -----------------------------------------------------------------
    // True for an entry with at least two values whose value 0 is "%%formFile".
    virtual int isASubFile() const;
    // Reads the referenced file of this entry and of every reference below it; 1 when
    // all were read completely.
    int readSubFiles();
    // Writes the referenced file of this entry and of every reference below it. Each
    // file is replaced whole (a new file beside it, then renamed over it).
    void writeSubFile(const char* indent);

    // --- Structure -----------------------------------------------------------------
    RWCollectableString& string(int i);
    const RWCollectableString& string(int i) const;
    int numberOfStrings() const { return static_cast<int>(_strings.entries()); }
    const RWOrdered& strings() const { return _strings; }
    const RWOrdered& entries() const { return _entries; }
    FormFileEntry* entry(int i) const;

    int numberOfNodes() const override { return static_cast<int>(_entries.entries()); }
    CVTreeNode* childNode(int i) override;
    int isLeafNode() const override { return _entries.isEmpty() ? 1 : 0; }
    RWCString nodeLabel() const override { return _name; }
    RWCString compoundNodeLabel(char separator) const override;
    int nodeTag() const override { return _nodeTag; }
    void setNodeTag(int tag) override { _nodeTag = tag; }
    CVTreeNode* remove(CVTreeNode* child) override;
    CVTreeNode* getNext(CVTreeNode* child) override;

    void addvalue(const RWCString& text);
    void addvalue(const char* text);
    // A new child with that name and, when `value` is given, that one value.
    virtual FormFileEntry* newentry(const char* name, const char* value);
    // Inserts (and takes) `child` before `position`; appends when position is negative
    // or past the end.
    virtual FormFileEntry* newentry(FormFileEntry* child, int position);
    // Reads a child with shallowRead and appends it whatever the read gave.
    virtual FormFileEntry* newentry(std::istream& is);
    // Detaches the child (found by identity) and hands it to the caller; null when it
    // is not a child.
    FormFileEntry* removeentry(FormFileEntry* child);

    // --- Identity and persistence --------------------------------------------------
    // By name (bytes, shorter prefix first), then number of values, then the values.
    int nameAndStringCompare(const FormFileEntry* other) const;
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;  // names equal
    unsigned hash() const override;
    unsigned binaryStoreSize() const override;
    void saveGuts(RWvostream& s) const override;
    void restoreGuts(RWvistream& s) override;
    using RWCollectable::restoreGuts;
    using RWCollectable::saveGuts;

    // --- Digests and syntax rules --------------------------------------------------
    // Folds this entry and its subtree into `digester` (a new one when null); with
    // `store`, appends a child `name` holding the digest text.
    void generateDigest(int store, Digester* digester, const char* name);
    // 1 when the child `name` holds the digest of the rest of the tree. The digest
    // child, when found, is taken out and deleted.
    int verifyDigest(const char* name);
    // Checks this entry and its subtree against the rule tree. On failure appends the
    // path and the fault to `errors` and stores the entry at fault in *offending.
    int checkSyntax(FormFileEntry& rule, RWEString& errors, FormFileEntry** offending);
    // The older check of this entry against lists of allowed and required child names
    // (RWCollectableString); findings go to `errors`.
    int checkSyntax(std::ostream& errors, int leastValues, RWOrdered* allowed, RWOrdered* required,
                    const char* prefix);
    // 1 when `item` itself (not an equal object) is in the list.
    static int ptrInList(const RWOrdered& list, const RWCollectable* item);

    // --- Look-ups and typed values -------------------------------------------------
    // The entry at the dotted path (first match at each level); with `create`, missing
    // levels are made.
    FormFileEntry* namedentry(const char* path, int create);
    // Every entry matching the path goes into `out` (a null path: this entry's children
    // replace the contents of `out`); returns the number of items in `out`.
    int namedentries(RWOrdered& out, const char* path);
    // The direct children whose whole name matches the pattern.
    int namedentries(RWOrdered& out, const RWCRegexp& pattern);

    int getvalue(int& out, int index, const char* name = nullptr);
    int getvalue(long& out, int index, const char* name = nullptr);
    int getvalue(double& out, int index, const char* name = nullptr);
    int getvalue(RWEString& out, int index, const char* name = nullptr);
    // The value read by GetDate with `format` (FF_DATEFORMAT when null); 1 whenever the
    // value exists, whatever time GetDate gives.
    int getvalue(RWTime& out, int index, const char* name = nullptr, const char* format = nullptr);
    // A day/month/year time text (or a plain number) as seconds since 1970.
    int getdate(long& seconds, int index, const char* name = nullptr);

    int extractValue(const char* path, int& out, int report);
    int extractValue(const char* path, double& out, int report);
    int extractValue(const char* path, RWEString& out, int report);
    int extractValue(const char* path, RWTime& out, int report, const char* format = nullptr);
    int extractTimeT(const char* path, long& out, int report);

    int concatStrings(RWEString& out, int from, const char* name, const char* separator,
                      int transpose = 0);
    void attributeError(const char* name);

    void addvalue(int value);
    void addvalue(double value, const char* format = nullptr);
    // The time in the local zone and the global locale, with `format` or FF_DATEFORMAT.
    void addvalue(const RWTime& time, const char* format = nullptr);
    void adddate(long seconds);
    FormFileEntry* addEntry(const char* name, int value);
    FormFileEntry* addEntry(const char* name, double value, const char* format);
    FormFileEntry* addEntry(const char* name, const RWEString& value);
    FormFileEntry* addEntry(const char* name, const RWTime& time, const char* format);
    FormFileEntry* addTimeTEntry(const char* name, long seconds);

    // Merges the children of `other` into this tree; new ones go to the front.
    void overlay(FormFileEntry& other);
    // What `other` has and this tree lacks, or null; the caller owns the result.
    FormFileEntry* delta(FormFileEntry& other);

  protected:
    // Appends a value read from text. A derived entry may count the values it is given
    // and refuse one by throwing, which ends the read.
    virtual void readValue(RWCString&& text);

  private:
    friend class FormFileParser;
    friend class FormFileWriter;

    void appendValue(RWCString&& text);
    int readEntry(std::istream& is, bool* nothing);
    int readSubFilesAt(int depth);
    // The referenced file of this entry alone, when it is a reference.
    void writeOwnSubFile(const char* indent);
    void foldInto(Digester& digester) const;

    RWCString _name;
    int _nodeTag = 0;
    RWOrdered _strings;
    RWOrdered _entries;
    unsigned _readMark = 0;  // the read that last read this reference's file
};

// The factory's creator of FormFileEntry (class id 1, name "FormFileEntry").
RWCollectable* rwCreateFormFileEntry();

std::istream& operator>>(std::istream& is, FormFileEntry& entry);
// write(os, "  ", 1): two-blank indent with the editor footer.
std::ostream& operator<<(std::ostream& os, FormFileEntry& entry);
