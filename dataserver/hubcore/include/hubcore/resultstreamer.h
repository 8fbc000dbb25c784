// Result streamers: the answer side of the query protocol. The base sends nothing (requests
// run inside the process); the socket streamer writes each delivery as one framed answer
// (type 4), failures as error answers, package markers as type-8 frames; the list streamer
// gathers every delivery into one RESULTLIST text sent as one frame.
#pragma once

#include <string>

#include "hubcore/cachedata.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"
#include "sysutil/doublevalue.h"

class CvException;
class DataServerContext;
class MTServerSocketStream;

class QueryResultStreamer {
  public:
    QueryResultStreamer() = default;
    QueryResultStreamer(const QueryResultStreamer&) = delete;
    QueryResultStreamer& operator=(const QueryResultStreamer&) = delete;
    virtual ~QueryResultStreamer();

    virtual void returnData(CacheData& result, int packageMarkers);
    virtual void returnData(RWTValOrderedVector<CacheData>& results, int packageMarkers);
    virtual void sendError(DataServerContext& context, CvException& error);
};

class QueryResultSocketStreamer : public QueryResultStreamer {
  public:
    // `format` is the client's: an XML client gets a failed result as an error answer, the
    // older form the notice "ERROR: query execution failed." before the answer.
    explicit QueryResultSocketStreamer(MTServerSocketStream* socket,
                                       DataContent::Format format = DataContent::XML);

    void returnData(CacheData& result, int packageMarkers) override;
    void returnData(RWTValOrderedVector<CacheData>& results, int packageMarkers) override;
    void sendError(DataServerContext& context, CvException& error) override;

    // The answer frame written piece by piece; false when a write failed.
    bool streamData(RWTValOrderedVector<CacheData>& results, int length, const RWEString& header,
                    const RWEString& footer);
    // The answer built in memory (decompressed) and sent as one frame.
    bool streamCompressedData(RWTValOrderedVector<CacheData>& results, const RWEString& header,
                              const RWEString& footer);

  private:
    // The error answer of an XML client, or the notice of the older form; the caller holds
    // the stream lock.
    void sendErrorUnlocked(DataContent::Format format, CvException& error);

    MTServerSocketStream* _socket;
    DataContent::Format _format;
};

class QueryResultListSocketStreamer : public QueryResultStreamer {
  public:
    explicit QueryResultListSocketStreamer(MTServerSocketStream* socket);

    void returnData(CacheData& result, int packageMarkers) override;
    void returnData(RWTValOrderedVector<CacheData>& results, int packageMarkers) override;
    void sendError(DataServerContext& context, CvException& error) override;

    void append(const RWEString& text);
    // Appends "</RESULTLIST>" the first time.
    void setDone();
    // setDone, then the buffer as one type-4 frame.
    void send();
    const RWEString& buffer() const { return _buffer; }

  private:
    RWEString _buffer{"<RESULTLIST>"};
    int _done = 0;
    MTServerSocketStream* _socket;
};

// The error answer in the client's format as one whole frame (header and payload), for a
// write that goes around the connection's stream.
std::string errorFrame(DataContent::Format format, CvException& error);
