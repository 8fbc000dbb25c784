// The dictionary document read back into a new dictionary, and dictionary queries: the
// asking side builds a QUERY of type "DD" for one context and selected entities and fields,
// runs it on a data server and reads the answer; the answering side resolves such a request
// against a loaded dictionary and writes the answer document.
#pragma once

#include <memory>

#include "dictmodel/contextmanager.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"

class DSConnection;
class LogUser;

class DDReader : public XMLResponseTarget {
  public:
    DDReader();
    // Destroys a manager that was not detached (a failed parse).
    ~DDReader() override;

    void openClass(const RWEString& className, int expectedCount) override;
    void closeClass(const RWEString& className) override;
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& fields) override;
    // The manager, once (its hubs and shadows built when entity contexts were read and no
    // field came after them); null afterwards.
    PRContextManager* detach();

    // One record each, to the manager's reader of its class; nothing once detached.
    void buildContext(CvTokenizer& fields);
    void buildEntity(CvTokenizer& fields);
    void buildEntityContext(CvTokenizer& fields);
    void buildDictionarySummary(CvTokenizer& fields);
    void buildDictionaryTable(CvTokenizer& fields);
    void buildDictionaryFunction(CvTokenizer& fields);
    void buildDataDictionary(CvTokenizer& fields);
    // Calculations are not read from a document.
    void buildCalcDef(CvTokenizer& fields);
    void buildUDCs(CvTokenizer& fields);
    // Around the entity contexts: shadow entities of the entities read so far before a run;
    // hubs, then shadows, once the entity contexts are complete. postBuildEC builds once per
    // reader: the reader itself calls it before the first field, or at detach.
    void preBuildEC();
    void postBuildEC();

  private:
    RWEString _currentClass;
    bool _hubsPending = false;
    bool _hubsBuilt = false;
    std::unique_ptr<PRContextManager> _manager;
};

class PRDDQuery {
  public:
    PRDDQuery(LogUser& log, const RWEString& contextUse);
    PRDDQuery(LogUser& log, int contextId);
    PRDDQuery(const PRDDQuery&) = delete;
    PRDDQuery& operator=(const PRDDQuery&) = delete;
    virtual ~PRDDQuery();

    void addEntity(const RWEString& entityId);
    void addEntity(int entityId);
    void addField(const RWEString& fieldId, const RWEString& entityId);
    void addField(const RWEString& fieldId, int entityId);
    void addField(int fieldId, const RWEString& entityId);
    void addField(int fieldId, int entityId);

    // A new request element the caller owns.
    CvXMLElement* buildQuery();
    void xmlSchema(CvXMLElement* dataset);
    void xmlData(CvXMLElement* dataset);
    // The answer element (the caller owns it).
    CvXMLElement* execute(DSConnection& connection);
    CvXMLElement* execute(RWEString address, int timeout);
    // A new dictionary from a dictionary document (null for a null answer).
    PRContextManager* getDD(CvXMLElement* answer);
    PRContextManager* getDD(DSConnection& connection);
    PRContextManager* getDD(const RWEString& address, int timeout);

  private:
    LogUser& _log;
    RWEString _context;
    int _contextByUse;
    RWHashTable _entityKeys;
    RWHashTable _fieldKeys;
};

class PRDDQueryReader : public XMLResponseTarget {
  public:
    explicit PRDDQueryReader(PRContextManager& dictionary);
    ~PRDDQueryReader() override;

    void addAttribute(const RWEString& name, const RWEString& type) override;
    void openClass(const RWEString& className, int expectedCount) override;
    // Throws CvException "Context: X not found.\n" and "Entity: X not found.\n".
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& fields) override;
    // The answer document (the caller owns it).
    CvXMLElement* xmlDataDictionary();

    const RWHashTable& entityKeys() const { return _entityKeys; }
    const RWHashTable& fieldKeys() const { return _fieldKeys; }

  private:
    PRContextManager& _dictionary;
    RWEString _currentClass;
    RWEString _contextId;
    int _contextByUse = 0;
    int _entityByName = 0;
    int _fieldByName = 0;
    RWHashTable _entityKeys;
    RWHashTable _fieldKeys;
};
