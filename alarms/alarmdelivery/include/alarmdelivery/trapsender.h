// CvSaSnmpTrapSender: the delivery stage that sends every alarm of a batch of tasks as one
// SNMP trap to each manager, then hands the tasks on unchanged.
//
// Settings, read at construction: CV_SA_SNMP_COMMUNITY (the community, "orchid" when
// unset; never traced) and CV_SA_SNMP_ENTERPRISE (the enterprise root R under which every
// trap OID lies, 1.3.6.1.4.1.32473 when unset). Switches: CV_SA_TRAPSENDER_TRACE,
// CV_SA_TRAP_SYSTEM_TIME (times as Integer32 Unix seconds instead of Gauge32 kit seconds).
// Pacing: CV_SA_TRAPS_PER_SECOND (500 when unset or not a number; 0 sends without pause)
// bounds how fast the stage sends, so that a burst does not overrun a manager's receive
// buffer. Managers marked for informs get SNMPv2c INFORMs, each awaited
// CV_SA_INFORM_TIMEOUT milliseconds (1000) and sent again up to CV_SA_INFORM_RETRIES
// times (3); an inform never acknowledged fails the rest of the batch to that manager, and
// it and the alarms after it are kept, in order, and sent before the alarms of the next
// batch (at most CV_SA_INFORM_BACKLOG alarms per manager, 10000; beyond, the oldest are
// dropped and reported), so that a raise and its clear still reach a manager that was down.
#pragma once

#include <chrono>
#include <deque>
#include <utility>
#include <vector>

#include "alarmcore/taskproducer.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "snmpwrap/snmp.h"
#include "sysutil/socketaddress.h"

class CvSaAlarm;
class CvSaTask;

class CvSaSnmpTrapSender : public CvSaTaskProducer {
  public:
    // (manager address, SNMP version "1" or "2")
    using ManagerList = std::vector<std::pair<SocketAddress, RWEString>>;

    // `informs`, when given, holds one flag per manager: true for a version "2" manager
    // that is sent INFORMs instead of traps.
    CvSaSnmpTrapSender(CvSaTaskProducer& input, const ManagerList& managers,
                       const std::vector<bool>& informs = {});
    ~CvSaSnmpTrapSender() override;

    // A community other than the setting's.
    void community(const RWEString& text) { _community = text; }
    // Another enterprise root; false (and no change) unless it is 1.3.6.1.4.1 followed by
    // at least one number.
    bool enterpriseRoot(const RWEString& dotted);
    const Oid& enterpriseRoot() const { return _enterprise; }

    // The alarms of every task of the batch to one manager, through one session and target.
    void sendTraps(const std::vector<CvSaTask*>& tasks, const SocketAddress& address, const RWEString& version);
    // One trap per alarm, in order, paced.
    void sendTraps(const RWOrdered& alarms, CvSnmp& session, const SnmpTarget& target);
    // The same as acknowledged informs; CvException when one is never acknowledged.
    void sendInforms(const RWOrdered& alarms, CvSnmp& session, const SnmpTarget& target);

  protected:
    void run() override;

  private:
    CvSaTaskProducer& _input;
    const ManagerList _managers;
    const std::vector<bool> _informs;
    // Pacing: the earliest time of the next send, and the gap between two sends.
    std::chrono::steady_clock::time_point _nextSend{};
    std::chrono::nanoseconds _gap{0};
    int _informTimeout = 1000;
    int _informRetries = 3;
    size_t _informBacklog = 10000;
    // Per manager, the informs not yet acknowledged, oldest first.
    std::vector<std::deque<Pdu>> _unsent;
    // Sends the queue's informs from its front, each removed once acknowledged;
    // CvException at the first that is not (it stays at the front).
    void sendInforms(std::deque<Pdu>& queue, CvSnmp& session, const SnmpTarget& target);
    // The PDU of one alarm.
    Pdu alarmPdu(const CvSaAlarm& alarm) const;
    // Waits until the pacing lets the next send go.
    void pace();
    RWEString _community;
    Oid _enterprise;
};
