#include "entbridge/remoteserver.h"

#include <cctype>
#include <memory>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"

CvRemoteServerConnection::CvRemoteServerConnection(const RWEString& id, const RWEString& host,
                                                   const RWEString& port,
                                                   const RWEString& timeout,
                                                   const RWEString& userName,
                                                   const RWEString& scenarioId,
                                                   const RWEString& name,
                                                   const RWEString& userField)
    : RWCollectableString(id),
      _host(host),
      _name(name.isNull() ? host : name),
      _port(port),
      _timeout(timeout),
      _userName(userName),
      _scenarioId(scenarioId),
      _userField(userField) {}

CvRemoteServerConnection::~CvRemoteServerConnection() = default;

RWEString CvRemoteServerConnection::address() const {
    return _port + "@" + _host;
}

CvRemoteServerGroup::~CvRemoteServerGroup() { _servers.clearAndDestroy(); }

namespace {

bool isDecimal(const RWEString& text) {
    if (text.length() == 0 || text.length() > 9) return false;
    for (size_t i = 0; i < text.length(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

void CvRemoteServerFactory::createRemoteServers(RWEString groupId, DSConnection* local) {
    if (_made) return;
    if (!local) throw CvException("No data-server connection for remote server group " + groupId);
    if (!isDecimal(groupId)) throw CvException("Invalid remote server group id: " + groupId);
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startOSQL(
        "select r.id, r.hostname, r.portnumber, r.timeout, r.username, r.scenarioid,"
        " r.name, r.userdesc"
        " from ea_server_group_member m join ea_remote_server r on r.id = m.remote_server_id"
        " where m.group_id = :1 order by m.seq, m.remote_server_id",
        CvXMLQuery::_EMPTY);
    query.addBindVariable(CvXMLQuery::_INT, groupId, CvXMLQuery::_EMPTY);
    query.endNode();
    SmartPtr<CvXMLElement> answer(local->executeQuery(query.element()));
    DSQueryResult rows(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    for (int i = 0; i < rows.entries(); ++i) {
        const RWEStringCollection& row = rows.row(i);
        auto text = [&row](int c) { return c < row.entries() ? row.getString(c) : RWEString(); };
        _group._servers.append(new CvRemoteServerConnection(text(0), text(1), text(2), text(3),
                                                            text(4), text(5), text(6),
                                                            text(7)));
    }
    _group._id = groupId;
    _made = true;
}

CvRemoteServerDSConnection::CvRemoteServerDSConnection(const RWEString& address, int timeout,
                                                       LogUser& log, int keep)
    : DSConnection(address, timeout, log, keep) {}

CvRemoteServerDSConnection::~CvRemoteServerDSConnection() = default;

CvXMLElement* CvRemoteServerDSConnection::runRSQuery(CvXMLElement& query,
                                                     const CvRemoteServerConnection& server,
                                                     int /*flag*/) {
    CvXMLElement copy(query);
    copy.setAttribute("RemoteHost", server.host(), 1);
    copy.setAttribute("RemotePort", server.port(), 1);
    copy.setAttribute("RemoteTimeout", server.timeout(), 1);
    return runQuery(&copy);
}
