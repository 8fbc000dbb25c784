// ReportDataStream: one output file of a configuration report task (a sheet, a steering
// file), its tag being the collectable string's text. ReportTransaction: the streams opened
// during one phase, closed together when the transaction ends. Neither throws: a file that
// could not be opened, a failed write or a failed close shows as isValid() == 0.
#pragma once

#include <iosfwd>
#include <memory>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class ReportDataManager;

class ReportDataStream : public RWCollectableString {
  public:
    // Opens `filename` for writing, created (0666 less the umask) or emptied. A symbolic
    // link is never followed, and the descriptor is close-on-exec.
    ReportDataStream(const RWEString& tag, const RWEString& filename);
    // Closes the file when still open; the file stays on disk.
    ~ReportDataStream() override;
    ReportDataStream(const ReportDataStream&) = delete;
    ReportDataStream& operator=(const ReportDataStream&) = delete;

    const RWEString& filename() const { return _filename; }
    RWEString tag() const { return RWEString(*this); }
    std::ostream& stream();
    // Flushes and closes the file; a failure, a second close included, sets the fail state.
    void close();
    // 1 while the stream has no error bit set (fail, bad or end-of-file), else 0.
    int isValid() const;
    // Gives the open file the mode a file created by this stream gets (0666 less the
    // umask): for a file that exclusive creation made 0600 beforehand. 1 when done.
    int applyCreationMode();
    // Sets the stream's bad state: nothing more can be written through it.
    void invalidate();

  private:
    struct File;
    std::unique_ptr<File> _file;
    RWEString _filename;
};

class ReportTransaction : public RWCollectable {
  public:
    // The data manager passes itself; the pointer is not kept.
    explicit ReportTransaction(ReportDataManager* manager);
    // Closes every stream held, in the order added; the streams themselves stay.
    ~ReportTransaction() override;
    ReportTransaction(const ReportTransaction&) = delete;
    ReportTransaction& operator=(const ReportTransaction&) = delete;

    // Appends the stream (not owned; the data manager adds each new stream once).
    void add(ReportDataStream* stream);
    // The streams held, in the order added.
    const RWOrdered& streams() const { return _streams; }
    // Forgets every stream without closing it: for streams the data manager deletes.
    void forget() { _streams.clear(); }

  private:
    RWOrdered _streams;
};
