// The seven export tag value providers that the publisher registers: each answers, for one
// remote server, the text that replaces its tag in an exported row. Every look-up runs on
// the local database. A text placed between quotes has its single quotes doubled; a bare
// value is an integer or NULL.
#pragma once
#include "docpublisher/tagvalueprovider.h"

// "<USERID=n>": the importing user's id on the server, as the call
// cv_client.get_user_id('<user>'); the key is ignored.
class CvEAUserTagValueProvider : public CvEATagValueProvider {
  public:
    RWCRegexp& regexp() override;
    RWEString getValue(DSConnection& conn, RWEString key, CvRemoteServerConnection* server) override;

  private:
    static RWCRegexp _useridRE;
};

// "<SCENARIOID=n>": the server's scenario mapped from the exported one (ea_remote_scenario),
// else the server's default scenario, else NULL.
class CvEAScenarioTagValueProvider : public CvEATagValueProvider {
  public:
    RWCRegexp& regexp() override;
    RWEString getValue(DSConnection& conn, RWEString key, CvRemoteServerConnection* server) override;

  private:
    static RWCRegexp _scenarioidRE;
};

// "<ENTITYID=n>": ea_imp.lookup_entity('<the entity's name for the server>').
class CvEAEntityTagValueProvider : public CvEATagValueProvider {
  public:
    RWCRegexp& regexp() override;
    RWEString getValue(DSConnection& conn, RWEString key, CvRemoteServerConnection* server) override;

  private:
    static RWCRegexp _entityidRE;
};

// "<FIELDID=field,entity>": ea_imp.lookup_field('<field>','<entity>','<context entity>').
class CvEAFieldTagValueProvider : public CvEATagValueProvider {
  public:
    RWCRegexp& regexp() override;
    RWEString getValue(DSConnection& conn, RWEString key, CvRemoteServerConnection* server) override;
    // Field id before the first comma, entity id after it; no comma raises
    // "Invalid key value for FIELDID tag: " + key.
    void splitKey(RWEString key, RWEString& fieldId, RWEString& entityId);
    // The field's name and its entity's name for the server ("NULL" when empty).
    void getFieldAndEntity(RWEString fieldId, CvRemoteServerConnection* server,
                           DSConnection& conn, RWEString& fieldName, RWEString& entityName);

  private:
    static RWCRegexp _fieldidRE;
};

// "<UDCID=n>": the counter's source as the server reads it, as a quoted literal.
class CvEAUdcTagValueProvider : public CvEATagValueProvider {
  public:
    RWCRegexp& regexp() override;
    RWEString getValue(DSConnection& conn, RWEString key, CvRemoteServerConnection* server) override;

  private:
    static RWCRegexp _udcidRE;
};

// "<ENTITYNAME=name>": the entity's name for the server, else the key.
class CvEAEntityNameTagValueProvider : public CvEATagValueProvider {
  public:
    RWCRegexp& regexp() override;
    RWEString getValue(DSConnection& conn, RWEString key, CvRemoteServerConnection* server) override;

  private:
    static RWCRegexp _entityNameRE;
};

// "<MORPHNAME=name>": ea_dd.ea_morph_name of the key.
class CvEAMorphNameTagValueProvider : public CvEATagValueProvider {
  public:
    RWCRegexp& regexp() override;
    RWEString getValue(DSConnection& conn, RWEString key, CvRemoteServerConnection* server) override;

  private:
    static RWCRegexp _morphNameRE;
};

// The text between single quotes of an SQL literal or a call argument: quotes doubled.
RWEString cvEAQuoted(const RWEString& text);
// The whole text is one decimal integer ("-" first only when signAllowed): what may stand
// bare in SQL text.
bool cvEAIsInteger(const RWEString& text, bool signAllowed);
