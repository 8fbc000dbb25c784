#include "docpublisher/exporttags.h"

#include "docpublisher/tagvalueprovider.h"
#include "entbridge/remoteserver.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "reportsupport/tasklog.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment tagTrace("CV_EAP_TAG_TRACE");

RWEString text(const RWCString& s) { return RWEString(s); }

}  // namespace

CvEAExportTags::CvEAExportTags(CvEAExportTagsManager& manager, CvRemoteServerConnection* server)
    : RWCollectableString(server ? RWCString(*server) : RWCString()),
      _manager(manager),
      _server(server) {}

CvEAExportTags::~CvEAExportTags() { _values.clearAndDestroy(); }

RWEString CvEAExportTags::getValue(RWEString tag) {
    try {
        return findValue(tag);
    } catch (const CvEANotFoundException&) {
    }
    RWEString value = fetchValue(tag);
    addValue(tag, value);
    return value;
}

RWEString CvEAExportTags::findValue(RWEString tag) {
    const RWCollectableString key(tag);
    const RWCollectable* value = _values.findValue(&key);
    if (!value) throw CvEANotFoundException("No value found for tag " + tag);
    return text(*static_cast<const RWCollectableString*>(value));
}

RWEString CvEAExportTags::fetchValue(RWEString tag) {
    RWEString name;
    RWEString arguments;
    splitTag(tag, name, arguments);
    RWEString value = _manager.fetchValue(name, arguments, _server);
    // A value is inserted where its tag stood and never searched again; one that holds a
    // tag would reach the remote import with that tag unreplaced.
    size_t position = 0;
    size_t length = 0;
    if (_manager.findTag(value, 0, position, length))
        throw CvException("Tag value holds a tag: " + tag + " => " + value);
    return value;
}

void CvEAExportTags::splitTag(RWEString tag, RWEString& name, RWEString& arguments) {
    const size_t equals = tag.index("=");
    if (equals == RW_NPOS) throw CvException("Invalid tag found (no '='): " + tag);
    if (equals <= 1) throw CvException("Invalid tag found (null tag name): " + tag);
    name = text(tag(1, equals - 1));
    const size_t rest = tag.length() - equals - 1;
    arguments = rest > 0 ? text(tag(equals + 1, rest - 1)) : RWEString();
}

void CvEAExportTags::addValue(RWEString tag, RWEString value) {
    if (tagTrace) {
        const RWEString message = "Server = " + (_server ? _server->address() : RWEString()) +
                                  ": " + tag + " => " + value;
        CvTraceStatic::output("CvEAExportTags::addValue()", message.data());
    }
    auto* key = new RWCollectableString(tag);
    auto* held = new RWCollectableString(value);
    if (_values.insertKeyAndValue(key, held) != key) {
        // Cached already: the first value stays.
        delete key;
        delete held;
    }
}

CvEAExportTagsManager::~CvEAExportTagsManager() {
    _tagSets.clearAndDestroy();
    // The registry's keys are the manager's own; the providers are not.
    for (auto& entry : _order) {
        const RWCollectableString name(entry.first);
        delete _providers.removeKeyAndValue(&name);
    }
}

void CvEAExportTagsManager::addProvider(RWEString name, CvEATagValueProvider* provider) {
    if (findProvider(name))
        throw CvException("Trying to register duplicate tag value providers: " + name);
    if (tagTrace)
        CvTraceStatic::output("CvEAExportTagsManager::addProvider()", ("Added " + name).data());
    auto* key = new RWCollectableString(name);
    if (_providers.insertKeyAndValue(key, provider) != key) {
        // Held under the same text already (a name not in upper case): the key stays ours.
        delete key;
        throw CvException("Trying to register duplicate tag value providers: " + name);
    }
    _order.emplace_back(name, provider);
}

CvEATagValueProvider* CvEAExportTagsManager::findProvider(RWEString name) {
    RWCollectableString key(name);
    key.toUpper();
    return static_cast<CvEATagValueProvider*>(_providers.findValue(&key));
}

RWEString CvEAExportTagsManager::fetchValue(RWEString name, RWEString arguments,
                                            CvRemoteServerConnection* server) {
    CvEATagValueProvider* provider = findProvider(name);
    if (!provider) throw CvException("Unsupported tag found: " + name);
    if (!_connection) throw CvException("No data-server connection to look up tag " + name);
    return provider->getValue(*_connection, arguments, server);
}

RWCRegexp& CvEAExportTagsManager::generalTagRE() {
    static RWCRegexp pattern("<[A-Za-z]+=[0-9,]*>");
    return pattern;
}

bool CvEAExportTagsManager::findTag(const RWEString& text, size_t start, size_t& position,
                                    size_t& length) {
    bool found = false;
    for (auto& [name, provider] : _order) {
        size_t len = 0;
        const size_t at = provider->regexp().index(text, &len, start);
        if (at != RW_NPOS && len > 0 && (!found || at < position)) {
            found = true;
            position = at;
            length = len;
        }
    }
    return found;
}

template <class F>
void CvEAExportTagsManager::scanTags(const RWEString& text, F fn) {
    // Each provider's next match at or after the scan position, searched again only once
    // the scan has passed its start.
    const size_t n = _order.size();
    std::vector<size_t> at(n, 0);
    std::vector<size_t> len(n, 0);
    std::vector<bool> due(n, true);
    size_t scan = 0;
    while (scan <= text.length()) {
        size_t best = n;
        for (size_t i = 0; i < n; ++i) {
            if (due[i]) {
                at[i] = _order[i].second->regexp().index(text, &len[i], scan);
                if (at[i] != RW_NPOS && len[i] == 0) at[i] = RW_NPOS;
                due[i] = false;
            }
            if (at[i] != RW_NPOS && (best == n || at[i] < at[best])) best = i;
        }
        if (best == n) return;
        fn(at[best], len[best]);
        scan = at[best] + len[best];
        for (size_t i = 0; i < n; ++i)
            if (at[i] != RW_NPOS && at[i] < scan) due[i] = true;
    }
}

void CvEAExportTagsManager::findTagValues(RWOrdered& servers, DSConnection* conn,
                                          CvTaskLogManager& logs, DSQueryResult* rows) {
    static const char* const function = "CvEAExportTagsManager::findTagValues()";
    if (tagTrace) CvTraceStatic::output(function, "");
    _connection = conn;
    for (size_t s = 0; s < servers.entries(); ++s) {
        auto* server = static_cast<CvRemoteServerConnection*>(servers.at(s));
        if (server->taskId().length() == 0) continue;
        CvTaskLog* log = logs.findTaskLog(server->taskId());
        if (!log) throw CvException("No task log for task " + server->taskId());
        auto* tags = new CvEAExportTags(*this, server);
        _tagSets.append(tags);
        CvTraceStatic::output(function, "Finding tag values", log->logStream);
        if (!rows) continue;
        for (int r = 0; r < rows->entries(); ++r) {
            const RWEStringCollection& row = rows->row(r);
            if (row.entries() < 5 || row.getString(4) != "1") continue;
            const RWEString data = row.getString(3);
            scanTags(data, [&](size_t position, size_t length) {
                tags->getValue(text(data(position, length)));
            });
        }
    }
}

void CvEAExportTagsManager::replaceTagValues(CvEAExportTags* tags, RWEString& text) {
    if (!tags) throw CvException("No tag values for the server");
    std::string out;
    size_t done = 0;
    scanTags(text, [&](size_t position, size_t length) {
        out.append(text.data() + done, position - done);
        const RWEString value = tags->getValue(RWEString(text(position, length)));
        out.append(value.data(), value.length());
        done = position + length;
    });
    if (done == 0 && out.empty()) return;
    out.append(text.data() + done, text.length() - done);
    text = RWEString(RWCString(out));
}

CvEAExportTags* CvEAExportTagsManager::findRemoteServerTags(CvRemoteServerConnection* server) {
    if (!server) return nullptr;
    for (size_t i = 0; i < _tagSets.entries(); ++i) {
        auto* tags = static_cast<CvEAExportTags*>(_tagSets.at(i));
        if (RWCString(*tags) == RWCString(*server)) return tags;
    }
    return nullptr;
}
