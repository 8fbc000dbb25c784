// Export tags ("<NAME=arguments>") and their per-server values: the registry of tag value
// providers, one cached tag set per taking-part remote server, the look-up of every value
// before the imports and the substitution of a row's data for one server.
#pragma once
#include <utility>
#include <vector>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/regexp.h"
#include "kitext/rwestring.h"

class CvEAExportTagsManager;
class CvEATagValueProvider;
class CvRemoteServerConnection;
class CvTaskLogManager;
class DSConnection;
class DSQueryResult;

// The tag values of one remote server; its string is the server's id text.
class CvEAExportTags : public RWCollectableString {
  public:
    CvEAExportTags(CvEAExportTagsManager& manager, CvRemoteServerConnection* server);
    ~CvEAExportTags() override;
    CvEAExportTags(const CvEAExportTags&) = delete;
    CvEAExportTags& operator=(const CvEAExportTags&) = delete;

    // The cached value of the tag's full text, fetched and cached the first time.
    RWEString getValue(RWEString tag);
    // The cached value; CvEANotFoundException "No value found for tag " + tag when none.
    RWEString findValue(RWEString tag);
    // The provider's value (not cached). A value holding a tag is refused.
    RWEString fetchValue(RWEString tag);
    static void splitTag(RWEString tag, RWEString& name, RWEString& arguments);
    void addValue(RWEString tag, RWEString value);
    CvRemoteServerConnection* server() const { return _server; }

  private:
    CvEAExportTagsManager& _manager;
    RWHashDictionary _values;
    CvRemoteServerConnection* _server;
};

class CvEAExportTagsManager {
  public:
    CvEAExportTagsManager() = default;
    virtual ~CvEAExportTagsManager();
    CvEAExportTagsManager(const CvEAExportTagsManager&) = delete;
    CvEAExportTagsManager& operator=(const CvEAExportTagsManager&) = delete;

    // Registers a provider under a tag name (stored as given, found upper-cased); neither
    // is owned. A name already found raises CvException.
    void addProvider(RWEString name, CvEATagValueProvider* provider);
    CvEATagValueProvider* findProvider(RWEString name);
    RWEString fetchValue(RWEString name, RWEString arguments, CvRemoteServerConnection* server);
    // Any tag with numeric arguments; decides only a row's tag flag.
    static RWCRegexp& generalTagRE();

    // Makes a tag set per server with a task id and looks up every tag of the flagged rows
    // (data in column 3, flag in column 4) once per distinct text.
    void findTagValues(RWOrdered& servers, DSConnection* conn, CvTaskLogManager& logs,
                       DSQueryResult* rows);
    // Replaces every tag of the text by its value, in one left-to-right scan: inserted
    // values are never searched again.
    void replaceTagValues(CvEAExportTags* tags, RWEString& text);
    CvEAExportTags* findRemoteServerTags(CvRemoteServerConnection* server);
    // A match of any registered provider's pattern in the text: its position and length.
    bool findTag(const RWEString& text, size_t start, size_t& position, size_t& length);

  private:
    // Calls fn(position, length) for every tag of the text, left to right, each match
    // taken whole and the scan going on after it; at one position the providers' patterns
    // in registration order.
    template <class F>
    void scanTags(const RWEString& text, F fn);

    RWOrdered _tagSets;
    RWHashDictionary _providers;
    DSConnection* _connection = nullptr;
    std::vector<std::pair<RWEString, CvEATagValueProvider*>> _order;  // registration order
};
