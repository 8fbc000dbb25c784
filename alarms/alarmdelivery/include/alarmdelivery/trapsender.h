// CvSaSnmpTrapSender: the delivery stage that sends every alarm of a batch of tasks as one
// SNMP trap to each manager, then hands the tasks on unchanged.
//
// Settings, read at construction: CV_SA_SNMP_COMMUNITY (the community, "orchid" when
// unset; never traced) and CV_SA_SNMP_ENTERPRISE (the enterprise root R under which every
// trap OID lies, 1.3.6.1.4.1.32473 when unset). Switches: CV_SA_TRAPSENDER_TRACE,
// CV_SA_TRAP_SYSTEM_TIME (times as Integer32 Unix seconds instead of Gauge32 kit seconds).
#pragma once

#include <utility>
#include <vector>

#include "alarmcore/taskproducer.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "snmpwrap/snmp.h"
#include "sysutil/socketaddress.h"

class CvSaTask;

class CvSaSnmpTrapSender : public CvSaTaskProducer {
  public:
    // (manager address, SNMP version "1" or "2")
    using ManagerList = std::vector<std::pair<SocketAddress, RWEString>>;

    CvSaSnmpTrapSender(CvSaTaskProducer& input, const ManagerList& managers);
    ~CvSaSnmpTrapSender() override;

    // A community other than the setting's.
    void community(const RWEString& text) { _community = text; }
    // Another enterprise root; false (and no change) unless it is 1.3.6.1.4.1 followed by
    // at least one number.
    bool enterpriseRoot(const RWEString& dotted);
    const Oid& enterpriseRoot() const { return _enterprise; }

    // The alarms of every task of the batch to one manager, through one session and target.
    void sendTraps(const std::vector<CvSaTask*>& tasks, const SocketAddress& address, const RWEString& version);
    // One trap per alarm, in order.
    void sendTraps(const RWOrdered& alarms, CvSnmp& session, const SnmpTarget& target);

  protected:
    void run() override;

  private:
    CvSaTaskProducer& _input;
    const ManagerList _managers;
    RWEString _community;
    Oid _enterprise;
};
