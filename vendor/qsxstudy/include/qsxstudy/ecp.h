// The switch processors (ECPs) a study works on, and the reader that fills a list of them
// from the database. An ECP compares as its full key ("system-ECP"), so a plain
// collectable string of that key finds it; it owns the cells of its cellList.
#pragma once

#include "hubclient/xmlresponse.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class Cell;
class CvTokenizer;
class RWCollection;

class ECP : public RWCollectableString {
  public:
    // Only the full key; every other text empty, flags 0 (systemLocalKey is not derived).
    explicit ECP(const RWEString& key);
    // One row: full key, instance id, local key, host, connection type, ECP and system
    // names, then f368, f121, f545, f430, f559, f161, f465 and the place-holder flag (atoi).
    // A missing field reads empty or 0. systemLocalKey is the full key's first field.
    explicit ECP(CvTokenizer& row);
    ECP(const ECP&) = delete;
    ECP& operator=(const ECP&) = delete;
    // Destroys the cells of cellList; startedCellList only refers to them.
    ~ECP() override;

    RWEString fullKey() const { return RWEString(static_cast<const RWCString&>(*this)); }
    RWEString instanceId() const { return _instanceId; }
    RWEString localKey() const { return _localKey; }
    RWEString systemLocalKey() const { return _systemLocalKey; }
    RWEString ompHostName() const { return _ompHostName; }
    RWEString ompConnection() const { return _ompConnection; }
    RWEString ecpName() const { return _ecpName; }
    RWEString systemName() const { return _systemName; }
    RWEString spoolFileName() const { return _spoolFileName; }
    RWEString efgFileName() const { return _efgFileName; }
    RWEString pfgFileName() const { return _pfgFileName; }
    RWEString sfgFileName() const { return _sfgFileName; }
    RWEString rfctStopScript() const { return _rfctStopScript; }
    RWEString plmStopScript() const { return _plmStopScript; }
    RWEString plmShortStopScript() const { return _plmShortStopScript; }

    void ecpName(RWEString name) { _ecpName = name; }
    void systemName(RWEString name) { _systemName = name; }
    void spoolFileName(RWEString name) { _spoolFileName = name; }
    void efgFileName(RWEString name) { _efgFileName = name; }
    void pfgFileName(RWEString name) { _pfgFileName = name; }
    void sfgFileName(RWEString name) { _sfgFileName = name; }
    void rfctStopScript(RWEString script) { _rfctStopScript = script; }
    void plmStopScript(RWEString script) { _plmStopScript = script; }
    void plmShortStopScript(RWEString script) { _plmShortStopScript = script; }
    // The connection type after a fall-back to another remote shell.
    void ompConnection(RWEString type) { _ompConnection = type; }

    int f368() const { return _f368; }
    int f121() const { return _f121; }
    int f545() const { return _f545; }
    int f430() const { return _f430; }
    int f559() const { return _f559; }
    int f161() const { return _f161; }
    int f465() const { return _f465; }
    void f368(int on) { _f368 = on; }
    void f121(int on) { _f121 = on; }
    void f545(int on) { _f545 = on; }
    void f430(int on) { _f430 = on; }
    void f559(int on) { _f559 = on; }
    void f161(int on) { _f161 = on; }
    void f465(int on) { _f465 = on; }
    int placeHolder() const { return _placeHolder; }

    // Inserts the cell at its key's place and takes it over (a second cell of the same
    // key is kept too).
    void addCell(Cell* cell);
    // The cell of that key, or null.
    Cell* findCell(const RWEString& key) const;
    // Sorted by cell key. The ECP owns the cells of cellList; startedCellList holds some
    // of them and owns none.
    RWSortedVector& cellList() { return _cellList; }
    RWSortedVector& startedCellList() { return _startedCellList; }
    const RWSortedVector& cellList() const { return _cellList; }
    const RWSortedVector& startedCellList() const { return _startedCellList; }

  private:
    RWEString _instanceId;
    RWEString _localKey;
    RWEString _systemLocalKey;
    RWEString _ompHostName;
    RWEString _ecpName;
    RWEString _systemName;
    RWEString _spoolFileName;
    RWEString _efgFileName;
    RWEString _pfgFileName;
    RWEString _sfgFileName;
    RWEString _rfctStopScript;
    RWEString _plmStopScript;
    RWEString _plmShortStopScript;
    int _f368 = 0;
    int _f121 = 0;
    int _f545 = 0;
    int _f430 = 0;
    int _f559 = 0;
    int _f161 = 0;
    int _f465 = 0;
    RWSortedVector _cellList;
    RWSortedVector _startedCellList;
    int _placeHolder = 0;
    RWEString _ompConnection;
};

// Appends one ECP per answer row to the target collection, which owns them (rows of the
// same key are all kept). The caller runs sql() (the scenario's ECPs, from the session's
// cvda_scenario_instance_tmp) or sqlFAF() (every ECP with a qsx_faf row, five columns)
// with the data separator "|" and parses the answer with an XMLResponse on the reader.
class ECPReader : public XMLResponseTarget {
  public:
    ECPReader(RWCollection& target, const RWEString& scenarioId);
    ~ECPReader() override;

    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& row) override;
    RWEString sql() const;
    RWEString sqlFAF() const;

  private:
    RWCollection& _target;
    RWEString _scenarioId;
};
