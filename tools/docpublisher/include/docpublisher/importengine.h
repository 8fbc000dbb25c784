// The import of one export into one remote server, on a thread of its own: one request,
// forwarded through the local data server, that in one remote transaction makes sure of the
// importing user, marks the exported folders for deletion, bulk-inserts the destination rows
// (tags replaced for this server) and the definition rows, runs EA_IMP.IMP and deletes what
// is still marked.
#pragma once
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "threadkit/activeobject.h"

class CvDocPublisher;
class CvEAExportResults;
class CvEAExportTagsManager;
class CvEATaskLogManager;
class CvRemoteServerConnection;
class CvXMLElement;

class CvEAImportEngine : public CvActiveObject, public RWCollectableString {
  public:
    // Keeps the arguments; owns none of them.
    CvEAImportEngine(CvRemoteServerConnection* server, CvEAExportResults* results,
                     CvEAExportTagsManager& tags, CvEATaskLogManager& logs,
                     CvDocPublisher& publisher, RWOrdered& folders);
    ~CvEAImportEngine() override;

    int finished();
    int failed();
    // The import request; the caller owns it. The two inserts become its children.
    CvXMLElement* importQueryXML(CvXMLElement* destinations, CvXMLElement* definitions,
                                 CvRemoteServerConnection* server);

  protected:
    void run() override;

  private:
    void fail(const RWEString& report, const RWEString& message);

    int _failed = 0;
    int _finished = 0;
    CvRemoteServerConnection* _server;
    CvEAExportResults* _results;
    CvEATaskLogManager& _logs;
    CvEAExportTagsManager& _tags;
    CvDocPublisher& _publisher;
    RWMutexLock _lock;
    RWOrdered& _folders;
};
