#include "dictimporter/remoteserverdata.h"

#include <cstdlib>

#include "domtree/xmlelement.h"
#include "entbridge/remoteserver.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "tracelog/trace.h"

namespace {

const char* const kClass = "CvEADDRemoteServerData::";

// Read once, before any import thread starts.
bool tracing() {
    static const bool on = std::getenv("CV_EADDIMP_DEBUG") != nullptr;
    return on;
}

void trace(const char* operation, const RWEString& message) {
    const RWEString function = RWEString(kClass) + operation;
    CvTraceStatic::output(function.data(), message.data());
}

void enter(const char* operation) {
    if (tracing()) trace(operation, RWEString());
}

}  // namespace

// A tree walk that meets a row already on its path ends the statement with an error (the
// CYCLE clause marks the row, cv_connect_by_loop raises), where a plain recursive walk
// would run for ever. The outer joins keep their literal conditions inside ON.
const char* const CvEADDRemoteServerData::entitySql =
    "SELECT x.seq, en.entity_name Entity_Name,\n"
    "pe.entity_name ParentEntity_Name, en.isgroup, en.REPORTNAMEEXPR,\n"
    "en.REPORTNAMEHEADER, y.context_name, x.parsekey,\n"
    "NVL2(Time_Count,'y','n') Can_Sum,\n"
    "DECODE(nam.name, NULL, 'n', 'y') Can_Report\n"
    "FROM (WITH RECURSIVE wec (seq, entity_id, context_id, parent_entity_id, parsekey) AS (\n"
    " SELECT 1, c.entity_id, c.context_id, c.parent_entity_id, c.parsekey\n"
    " FROM CVN_Entity_Context c\n"
    " WHERE c.entity_id = (SELECT entity_id FROM cvn_entity\n"
    "  WHERE entity_name = 'System')\n"
    " UNION ALL\n"
    " SELECT p.seq + 1, c.entity_id, c.context_id, c.parent_entity_id, c.parsekey\n"
    " FROM CVN_Entity_Context c JOIN wec p\n"
    " ON c.parent_entity_id = p.entity_id and c.context_id = p.context_id)\n"
    " CYCLE entity_id SET is_cycle USING path\n"
    "SELECT seq, entity_id, context_id, parent_entity_id, parsekey FROM wec\n"
    "WHERE CASE WHEN is_cycle THEN cv_connect_by_loop() ELSE true END) x\n"
    "LEFT JOIN cvn_entity pe ON x.parent_entity_id = pe.entity_id\n"
    "LEFT JOIN (SELECT Entity_Id, count(*) Time_Count FROM cvd_Dict_Table\n"
    " WHERE is_Time_Series = 'Y' GROUP BY Entity_ID ) dt ON x.entity_id = dt.entity_id\n"
    "LEFT JOIN cvd_dict_name nam ON x.entity_id = nam.entity_id\n"
    " and nam.name = 'rg_reap' and nam.namespace_id = 0,\n"
    "(SELECT wc.context_id, decode(wc.context_use, 'R', 'Generic',\n"
    " 'Traffic Cat') context_name FROM cvn_context wc\n"
    " WHERE wc.context_use = 'R' or wc.context_id =\n"
    " (Select wd.DATASOURCE_APP_CTX FROM cvd_data_source wd\n"
    "  WHERE wd.DATASOURCE_NAME = 'Traffic')) y,\n"
    "cvn_entity en\n"
    "WHERE x.entity_id  =  en.entity_id\n"
    "and   y.context_id =  x.context_id\n"
    "order by y.context_id,x.seq";

const char* const CvEADDRemoteServerData::entityEquivalenceSql =
    "WITH RECURSIVE eq (seq, common_entity_name, common_parent_name, local_entity_name) AS (\n"
    " SELECT 1, common_entity_name, common_parent_name, local_entity_name\n"
    " FROM cv_entity_equivalences WHERE common_entity_name = 'System'\n"
    " UNION ALL\n"
    " SELECT p.seq + 1, e.common_entity_name, e.common_parent_name, e.local_entity_name\n"
    " FROM cv_entity_equivalences e JOIN eq p\n"
    " ON e.common_parent_name = p.common_entity_name)\n"
    " CYCLE common_entity_name SET is_cycle USING path\n"
    "SELECT seq, common_entity_name,\n"
    " common_parent_name, local_entity_name\n"
    "FROM eq\n"
    "WHERE CASE WHEN is_cycle THEN cv_connect_by_loop() ELSE true END\n"
    "ORDER BY seq";

const char* const CvEADDRemoteServerData::fieldDefSql =
    "SELECT ent.entity_name, nam.Name Field_Name,\n"
    "nam.Report_Header Field_Header, nam.Report_Header2 Field_Header2,\n"
    "cv_replace_unprintable_chars(fld.Field_Desc) FIELD_DESC,\n"
    "fld.Datatype Field_Datatype, wds.DATASOURCE_NAME,\n"
    "fld.FIELD_ACCESS, fld.FIELD_AGGREGATOR, fld.FIELD_EMITS_AGGREGATOR,\n"
    "fldgrp.field_group_name, fldgrp.FIELD_GROUP_SHORT,\n"
    "get_field_tech_mask(fld.field_id) field_tech_mask\n"
    "FROM cvd_Field_Def fld\n"
    "LEFT JOIN cvd_field_group fldgrp ON fld.field_group_id = fldgrp.field_group_id,\n"
    "cvd_dict_name nam, cvn_entity ent, cvd_data_source wds,\n"
    "(WITH RECURSIVE wec (seq, entity_id, context_id) AS (\n"
    " SELECT 1, c.entity_id, c.context_id\n"
    " FROM CVN_Entity_Context c\n"
    " WHERE c.parent_entity_id is NULL\n"
    " UNION ALL\n"
    " SELECT p.seq + 1, c.entity_id, c.context_id\n"
    " FROM CVN_Entity_Context c JOIN wec p\n"
    " ON c.parent_entity_id = p.entity_id and c.context_id = p.context_id)\n"
    " CYCLE entity_id SET is_cycle USING path\n"
    " SELECT seq, entity_id, context_id FROM wec\n"
    " WHERE CASE WHEN is_cycle THEN cv_connect_by_loop() ELSE true END) x,\n"
    "(SELECT wc.context_id,\n"
    " decode(wc.context_use, 'R', 'Generic', 'Traffic Cat') context_name\n"
    " FROM  cvn_context wc WHERE wc.context_use = 'R') y\n"
    "WHERE y.context_id = x.context_id\n"
    "and   x.entity_id = fld.entity_id\n"
    "and   fld.field_type     != 'U'\n"
    "and   fld.Field_ID        = nam.Field_ID\n"
    "and   nam.namespace_id    = 0\n"
    "and   fld.entity_id       = ent.entity_id\n"
    "and   ent.entity_name    != 'Root'\n"
    "and   fld.datasource_id   = wds.datasource_id\n"
    "and   wds.datasource_name = 'Traffic'";

const char* const CvEADDRemoteServerData::fieldEquivalenceSql =
    "SELECT common_entity_name Entity_Name,\n"
    " common_field_name Field_Name,\n"
    " common_field_header Field_Header,\n"
    " common_field_header2 Field_Header2,\n"
    " cv_replace_unprintable_chars(common_field_desc) Field_Desc,\n"
    " common_field_datatype Field_Datatype,\n"
    " common_datasource Datasource_Name,\n"
    " common_field_access Field_Access,\n"
    " common_field_aggregator Field_Aggregator,\n"
    " common_tech_types Field_Tech_Mask,\n"
    " local_entity_name, local_field_name\n"
    "FROM cv_field_equivalences";

const char* const CvEADDRemoteServerData::serverModuleSql =
    "SELECT module_name, module_prefix, module_icon,\n"
    " version_name, version_prefix, version_number,\n"
    " root_entity_name\n"
    "FROM cv_server_module";

const char* const CvEADDRemoteServerData::technologySql =
    "SELECT tech_name, tech_char, tech_desc FROM cvd_technology";

const char* const CvEADDRemoteServerData::fileTypeSql =
    "select FILE_TYPE_ID, FILE_TYPE, FREQUENCY, FREQUENCY_ID, "
    "FILE_DESCRIPTION, ENTITY_NAME, ENTITY_ID, VENDOR, OFFSET_MINUTES "
    "from CV_FILE_CONTROL ";

CvEADDRemoteServerData::CvEADDRemoteServerData(const CvRemoteServerConnection& remote)
    : server(remote) {
    if (tracing()) trace("CvEADDRemoteServerData", "Server = " + server.name());
}

CvEADDRemoteServerData::~CvEADDRemoteServerData() {
    if (tracing()) trace("~CvEADDRemoteServerData", "Server = " + server.name());
}

bool CvEADDRemoteServerData::tracing() { return ::tracing(); }

bool CvEADDRemoteServerData::holdsData(const CvXMLElement* reply) {
    if (!reply) return false;
    const CvXMLElement* object = reply->getNamedElement("DATASET.DATA.OBJECT");
    return object && object->getAttribute("Class") == "Table1";
}

CvXMLElement* CvEADDRemoteServerData::run(CvRemoteServerDSConnection& connection,
                                          const char* sql) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql(sql, RWEString::_nullString);
    return connection.runRSQuery(query.element(), server, 0);
}

void CvEADDRemoteServerData::fill(CvRemoteServerDSConnection& connection, const char* operation,
                                  const char* sql, SmartPtr<CvXMLElement>& member,
                                  const char* missing) {
    member = nullptr;
    member = run(connection, sql);
    if (holdsData(member.get())) return;
    member = nullptr;
    if (!missing) return;
    const RWEString message = missing + server.name();
    trace(operation, message);
    throw CvException(message);
}

void CvEADDRemoteServerData::querySystemValues(CvRemoteServerDSConnection& connection) {
    enter("querySystemValues");
    const RWEString sql = RWEString("SELECT name, value FROM cv_system_values_v WHERE name IN ('") +
                          "EAServerType" + "', '" + "EAModular" + "')";
    SmartPtr<CvXMLElement> reply(run(connection, sql.data()));
    if (holdsData(reply.get())) {
        const DSQueryResult rows(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                                 RWEStringCollection::noStrip);
        for (int i = 0; i < rows.entries(); ++i) {
            const RWEStringCollection& row = rows.row(i);
            const RWEString name = row.entries() > 0 ? row.getString(0) : RWEString();
            const RWEString value = row.entries() > 1 ? row.getString(1) : RWEString();
            if (name == "EAServerType" && serverType.isNull())
                serverType = value;
            else if (name == "EAModular" && modular.isNull())
                modular = value;
            else
                throw CvException("Strange cv_system_values_v table format for " + server.name());
        }
    }
    if (serverType.isNull() || modular.isNull()) {
        const RWEString message = "Unable to find data in cv_system_values_v for " + server.name();
        trace("querySystemValues", message);
        throw CvException(message);
    }
}

void CvEADDRemoteServerData::queryServerModule(CvRemoteServerDSConnection& connection) {
    enter("queryServerModule");
    fill(connection, "queryServerModule", serverModuleSql, serverModule,
         "Unable to find data in cv_server_module for ");
}

void CvEADDRemoteServerData::queryEntityEquivalences(CvRemoteServerDSConnection& connection) {
    enter("queryEntityEquivalences");
    fill(connection, "queryEntityEquivalences", entityEquivalenceSql, entityEquivalences, nullptr);
}

void CvEADDRemoteServerData::queryFieldEquivalences(CvRemoteServerDSConnection& connection) {
    if (!entityEquivalences) return;
    enter("queryFieldEquivalences");
    fill(connection, "queryFieldEquivalences", fieldEquivalenceSql, fieldEquivalences, nullptr);
}

void CvEADDRemoteServerData::queryTechnology(CvRemoteServerDSConnection& connection) {
    enter("queryTechnology");
    fill(connection, "queryTechnology", technologySql, technology,
         "Unable to find data in cvd_technology for ");
}

void CvEADDRemoteServerData::queryEntities(CvRemoteServerDSConnection& connection) {
    enter("queryEntities");
    fill(connection, "queryEntities", entitySql, entities, "Unable to find entity data for ");
}

void CvEADDRemoteServerData::queryFieldDefs(CvRemoteServerDSConnection& connection) {
    enter("queryFieldDefs");
    fill(connection, "queryFieldDefs", fieldDefSql, fieldDefs,
         "Unable to find field definition data for ");
}

void CvEADDRemoteServerData::queryFileTypes(CvRemoteServerDSConnection& connection) {
    enter("queryFileTypes");
    fill(connection, "queryFileTypes", fileTypeSql, fileTypes,
         "Unable to find data in cv_file_control for ");
}

void CvEADDRemoteServerData::queryRemoteServer(CvRemoteServerDSConnection& connection,
                                               bool withEquivalences) {
    enter("queryRemoteServer");
    try {
        querySystemValues(connection);
        queryServerModule(connection);
        if (withEquivalences) {
            queryEntityEquivalences(connection);
            queryFieldEquivalences(connection);
        }
    } catch (const CvException& e) {
        trace("queryRemoteServer", e.asString());
        throw CvException("Remote server has not been configured for Telvora Enterprise");
    }
    queryTechnology(connection);
    queryEntities(connection);
    queryFieldDefs(connection);
    queryFileTypes(connection);
}
