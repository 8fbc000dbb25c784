#include "docpublisher/tagproviders.h"

#include <climits>
#include <iostream>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "entbridge/remoteserver.h"
#include "hubclient/dsconnection.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "tracelog/output.h"

RWCRegexp CvEAUserTagValueProvider::_useridRE("<USERID=[0-9]*>");
RWCRegexp CvEAScenarioTagValueProvider::_scenarioidRE("<SCENARIOID=[0-9]*>");
RWCRegexp CvEAEntityTagValueProvider::_entityidRE("<ENTITYID=[0-9]*>");
RWCRegexp CvEAFieldTagValueProvider::_fieldidRE("<FIELDID=[0-9,]*>");
RWCRegexp CvEAUdcTagValueProvider::_udcidRE("<UDCID=[0-9]*>");
RWCRegexp CvEAEntityNameTagValueProvider::_entityNameRE("<ENTITYNAME=[^>]*>");
RWCRegexp CvEAMorphNameTagValueProvider::_morphNameRE("<MORPHNAME=[^>]*>");

namespace {

RWEString serverId(CvRemoteServerConnection* server) {
    if (!server) throw CvException("No remote server for the tag value");
    return RWEString(*server);
}


// The entity's name for the server; empty for an empty or unknown entity.
RWEString entityNameForServer(CvEATagValueProvider& provider, const RWEString& server,
                              const RWEString& entity, DSConnection& conn) {
    if (entity.length() == 0) return RWEString();
    return provider.selectValue(
        "select ea_dd.ea_entity_name_for_server(" + server + "," + entity + ") from dual", conn);
}

}  // namespace

bool cvEAIsInteger(const RWEString& text, bool signAllowed) {
    if (text.length() == 0 || !(text[0] == '-' ? signAllowed : text[0] >= '0' && text[0] <= '9'))
        return false;
    const RWLeadingInteger n = rwLeadingInteger(text.data(), LLONG_MIN, LLONG_MAX);
    return n.valid() && n.length == text.length();
}

RWEString cvEAQuoted(const RWEString& text) {
    std::string out;
    out.reserve(text.length());
    for (size_t i = 0; i < text.length(); ++i) {
        out += text[i];
        if (text[i] == '\'') out += '\'';
    }
    return RWEString(RWCString(out));
}

RWCRegexp& CvEAUserTagValueProvider::regexp() { return _useridRE; }

RWEString CvEAUserTagValueProvider::getValue(DSConnection&, RWEString,
                                             CvRemoteServerConnection* server) {
    if (!server) throw CvException("No remote server for the tag value");
    return "cv_client.get_user_id('" + cvEAQuoted(server->userName()) + "')";
}

RWCRegexp& CvEAScenarioTagValueProvider::regexp() { return _scenarioidRE; }

RWEString CvEAScenarioTagValueProvider::getValue(DSConnection& conn, RWEString key,
                                                 CvRemoteServerConnection* server) {
    const RWEString id = serverId(server);
    RWEString value;
    if (key.length() > 0)
        value = selectValue(RWEString("select SCENARIO_ID ") + "from ea_remote_scenario " +
                                "where REMOTE_SERVER_ID = " + id + " and ea_scenario_id = " + key,
                            conn);
    if (value.length() == 0) value = server->defaultScenarioId();
    if (value.length() == 0) value = "NULL";
    // The value stands bare in the row: only a number or NULL may.
    if (value != "NULL" && !cvEAIsInteger(value, true))
        throw CvException("Invalid scenario id for SCENARIOID tag: " + value);
    return value;
}

RWCRegexp& CvEAEntityTagValueProvider::regexp() { return _entityidRE; }

RWEString CvEAEntityTagValueProvider::getValue(DSConnection& conn, RWEString key,
                                               CvRemoteServerConnection* server) {
    const RWEString id = serverId(server);
    RWEString value = entityNameForServer(*this, id, key, conn);
    if (value.length() == 0) value = "NULL";
    return "ea_imp.lookup_entity('" + cvEAQuoted(value) + "')";
}

RWCRegexp& CvEAFieldTagValueProvider::regexp() { return _fieldidRE; }

void CvEAFieldTagValueProvider::splitKey(RWEString key, RWEString& fieldId, RWEString& entityId) {
    const size_t comma = key.index(",");
    if (comma == RW_NPOS) throw CvException("Invalid key value for FIELDID tag: " + key);
    fieldId = RWEString(key(0, comma));
    entityId = RWEString(key(comma + 1, key.length() - comma - 1));
}

void CvEAFieldTagValueProvider::getFieldAndEntity(RWEString fieldId,
                                                  CvRemoteServerConnection* server,
                                                  DSConnection& conn, RWEString& fieldName,
                                                  RWEString& entityName) {
    SmartPtr<CvXMLElement> query(new CvXMLElement(nullptr, "QUERY"));
    query->setAttribute("Type", "DB", 1);
    CvXMLElement* procedure = query->appendElement("PROCEDURE");
    procedure->setAttribute("Name", "ea_dd.ea_field_name_for_server", 1);
    const struct {
        const char* name;
        const char* type;
        RWEString value;
    } args[] = {{"ServerId", "INT", serverId(server)},
                {"FieldId", "INT", fieldId},
                {"FieldName", "STRING", RWEString()},
                {"EntityName", "STRING", RWEString()}};
    for (const auto& a : args) {
        CvXMLElement* arg = procedure->appendElement("ARG");
        arg->setAttribute("Name", a.name, 1);
        arg->setAttribute("Type", a.type, 1);
        arg->setAttribute("Value", a.value, 1);
    }
    SmartPtr<CvXMLElement> answer(conn.runQuery(query.get()));
    RWOrdered returned;
    if (!answer.get() || answer->getNamedElements(returned, "DATASET.ARG") == 0) {
        cvWriteText(std::cout, std::string((CvXMLio::writeToString(answer.get()) + "\n").data()));
        throw CvException("No Arguments returned after call to ea_dd.ea_field_name_for_server");
    }
    for (size_t i = 0; i < returned.entries(); ++i) {
        auto* arg = static_cast<CvXMLElement*>(returned.at(i));
        const RWEString name = arg->getAttribute("Name");
        if (name == "FieldName")
            fieldName = arg->getAttribute("Value");
        else if (name == "EntityName")
            entityName = arg->getAttribute("Value");
    }
    if (fieldName.length() == 0) fieldName = "NULL";
    if (entityName.length() == 0) entityName = "NULL";
}

RWEString CvEAFieldTagValueProvider::getValue(DSConnection& conn, RWEString key,
                                              CvRemoteServerConnection* server) {
    if (key.length() == 0) return "NULL";
    RWEString fieldId;
    RWEString entityId;
    splitKey(key, fieldId, entityId);
    // Ids travel into SQL text and an INT argument: digits only (an empty entity is none).
    if (!cvEAIsInteger(fieldId, false) || (entityId.length() > 0 && !cvEAIsInteger(entityId, false)))
        throw CvException("Invalid key value for FIELDID tag: " + key);
    RWEString fieldName;
    RWEString entityName;
    getFieldAndEntity(fieldId, server, conn, fieldName, entityName);
    RWEString context = entityNameForServer(*this, serverId(server), entityId, conn);
    if (context.length() == 0) context = "NULL";
    return "ea_imp.lookup_field('" + cvEAQuoted(fieldName) + "','" + cvEAQuoted(entityName) +
           "','" + cvEAQuoted(context) + "')";
}

RWCRegexp& CvEAUdcTagValueProvider::regexp() { return _udcidRE; }

RWEString CvEAUdcTagValueProvider::getValue(DSConnection& conn, RWEString key,
                                            CvRemoteServerConnection*) {
    if (key.length() == 0) return RWEString();
    const RWEString value =
        selectValue(RWEString("select ea_dd.ea_fix_udc_string(udc_source) ") +
                        "from cvd_udc_def " + "where field_id = " + key,
                    conn);
    // The tag stands as a whole item of the row: its text goes in as a literal.
    if (value.length() == 0) return value;
    return "'" + cvEAQuoted(value) + "'";
}

RWCRegexp& CvEAEntityNameTagValueProvider::regexp() { return _entityNameRE; }

RWEString CvEAEntityNameTagValueProvider::getValue(DSConnection& conn, RWEString key,
                                                   CvRemoteServerConnection* server) {
    const RWEString id = serverId(server);
    RWEString value;
    if (key.length() > 0)
        value = selectValue("select ea_dd.ea_entity_name_for_server(" + id +
                                ", entity_id) from cvn_entity where entity_name = '" +
                                cvEAQuoted(key) + "'",
                            conn);
    if (value.length() == 0) value = key;
    return value;
}

RWCRegexp& CvEAMorphNameTagValueProvider::regexp() { return _morphNameRE; }

RWEString CvEAMorphNameTagValueProvider::getValue(DSConnection& conn, RWEString key,
                                                  CvRemoteServerConnection*) {
    if (key.length() == 0) return RWEString();
    return selectValue("select ea_dd.ea_morph_name('" + cvEAQuoted(key) + "') from dual", conn);
}
