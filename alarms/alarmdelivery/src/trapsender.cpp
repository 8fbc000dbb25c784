#include "alarmdelivery/trapsender.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "alarmcore/alarm.h"
#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/alarmtemplate.h"
#include "deliverytext.h"
#include "kit/leadingnumber.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment senderTrace("CV_SA_TRAPSENDER_TRACE", "0");
CvEnvironment systemTime("CV_SA_TRAP_SYSTEM_TIME", "0");

constexpr const char* kDefaultCommunity = "orchid";
constexpr const char* kDefaultEnterprise = "1.3.6.1.4.1.32473";
constexpr const char* kConstruct = "CvSaSnmpTrapSender::CvSaSnmpTrapSender()";
constexpr const char* kRun = "CvSaSnmpTrapSender::run()";
constexpr const char* kRunLog = "CvSaSnmpTrapSender::run() ";
constexpr const char* kSend = "CvSaSnmpTrapSender::sendTraps()";

void trace(const char* function, const RWEString& message) {
    if (senderTrace) CvTraceStatic::output(function, message.data());
}

RWEString setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return RWEString(value ? value : fallback);
}

constexpr long long kDefaultTrapsPerSecond = 500;

// A whole number setting within [low, high]; the fallback when unset or not such a number.
long long numberSetting(const char* name, long long fallback, long long low, long long high) {
    const char* value = std::getenv(name);
    if (!value) return fallback;
    const RWLeadingInteger n = rwLeadingInteger(value, low, high);
    if (!n.valid() || value[n.length] != '\0') {
        CvTraceStatic::output(kConstruct,
                              (RWEString(name) + " is not a number from " + RWEString(std::to_string(low).c_str()) +
                               " to " + RWEString(std::to_string(high).c_str()) + ": " + value + "; using " +
                               RWEString(std::to_string(fallback).c_str()))
                                  .data(),
                              std::cerr);
        return fallback;
    }
    return n.value;
}

// 1.3.6.1.4.1 and at least one number more.
bool isEnterprise(const Oid& oid) {
    static const std::vector<uint32_t> prefix = {1, 3, 6, 1, 4, 1};
    return oid.len() > prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.ids().begin());
}

Oid below(const Oid& root, const char* suffix) {
    return Oid((root.get_printable() + "." + suffix).data());
}

void setTime(Vb& vb, long unixSeconds, unsigned long kitSeconds) {
    if (systemTime) {
        vb.set_value(unixSeconds);
    } else {
        vb.set_value(kitSeconds);
    }
}

}  // namespace

CvSaSnmpTrapSender::CvSaSnmpTrapSender(CvSaTaskProducer& input, const ManagerList& managers,
                                       const std::vector<bool>& informs)
    : _input(input),
      _managers(managers),
      _informs(informs),
      _community(setting("CV_SA_SNMP_COMMUNITY", kDefaultCommunity)) {
    const long long rate = numberSetting("CV_SA_TRAPS_PER_SECOND", kDefaultTrapsPerSecond, 0, 1000000);
    if (rate > 0) _gap = std::chrono::nanoseconds(1000000000LL / rate);
    _informTimeout = static_cast<int>(numberSetting("CV_SA_INFORM_TIMEOUT", 1000, 1, 600000));
    _informRetries = static_cast<int>(numberSetting("CV_SA_INFORM_RETRIES", 3, 0, 100));
    _informBacklog = static_cast<size_t>(numberSetting("CV_SA_INFORM_BACKLOG", 10000, 1, 10000000));
    _unsent.resize(_managers.size());
    const RWEString root = setting("CV_SA_SNMP_ENTERPRISE", kDefaultEnterprise);
    if (!enterpriseRoot(root)) {
        CvTraceStatic::output(kConstruct,
                              ("CV_SA_SNMP_ENTERPRISE is not an enterprise OID (1.3.6.1.4.1.N): " + root +
                               "; using " + kDefaultEnterprise)
                                  .data(),
                              std::cerr);
        enterpriseRoot(kDefaultEnterprise);
    }
    if (_managers.empty()) CvTraceStatic::output(kConstruct, "no SNMP managers provided!", std::cerr);
    if (senderTrace) {
        for (const auto& [address, version] : _managers) {
            if (address.isValid()) {
                trace(kConstruct, "Address = " + address.address() + ", SnmpVersion = " + version);
            } else {
                trace(kConstruct, "SNMP Trap delivery is NOT configured");
            }
        }
    }
}

CvSaSnmpTrapSender::~CvSaSnmpTrapSender() {
    shutdown();
    trace("CvSaSnmpTrapSender::~CvSaSnmpTrapSender()", "");
}

bool CvSaSnmpTrapSender::enterpriseRoot(const RWEString& dotted) {
    const Oid oid(dotted);
    if (!isEnterprise(oid)) return false;
    _enterprise = oid;
    return true;
}

void CvSaSnmpTrapSender::run() {
    trace(kRun, "");
    for (;;) {
        // Cancellation is honoured before a batch is taken: a batch taken is always sent
        // and handed on.
        rwServiceCancellation();
        std::vector<CvSaTask*> batch = _input.dequeueBatch();
        for (CvSaTask* task : batch) CvTraceStatic::output(kRunLog, "", task->getLogStream());
        for (const auto& [address, version] : _managers) {
            if (!address.isValid()) continue;
            CvTraceStatic::output(kRun, ("sending traps to " + address.address()).data());
            try {
                sendTraps(batch, address, version);
            } catch (const CvException& e) {
                const RWEString message = RWEString("Exception caught in CvSaSnmpTrapSender::run(): ") +
                                          (e.why() ? e.why() : "") + "\n";
                CvTraceStatic::output(kRun, message.data(), std::cerr);
                for (CvSaTask* task : batch) CvTraceStatic::output(kRunLog, message.data(), task->getLogStream());
            }
        }
        for (CvSaTask* task : batch) enqueueTask(task);
    }
}

void CvSaSnmpTrapSender::sendTraps(const std::vector<CvSaTask*>& tasks, const SocketAddress& address,
                                   const RWEString& version) {
    trace(kSend, "# Tasks = " + RWEString(static_cast<int>(tasks.size())));
    RWOrdered alarms(64);
    for (CvSaTask* task : tasks) {
        task->getAlarms(alarms);
        const RWEString line = "Task Sequence = " + RWEString(task->sequenceNumber());
        CvTraceStatic::output(kSend, line.data(), task->getLogStream());
        trace(kSend, line);
    }
    // A manager sent informs keeps those it did not acknowledge for the next batch.
    std::deque<Pdu>* unsent = nullptr;
    for (size_t i = 0; i < _managers.size() && i < _informs.size() && !unsent; ++i)
        if (_informs[i] && _managers[i].first.address() == address.address() && _managers[i].second == version)
            unsent = &_unsent[i];
    if (alarms.isEmpty() && (!unsent || unsent->empty())) return;
    trace(kSend, "Creating UDP Connection to " + address.address() + ", SNMPVersion " + version);
    CvSnmp session;
    const std::unique_ptr<SnmpTarget> target(CvSnmpTargetBuilder::createTarget(address, version, _community));
    if (!target) {
        CvTraceStatic::output(kSend, ("No SNMP target for " + address.address() + ", SNMPVersion " + version).data());
        return;
    }
    if (!unsent) {
        sendTraps(alarms, session, *target);
        return;
    }
    for (size_t i = 0; i < alarms.entries(); ++i) unsent->push_back(alarmPdu(*static_cast<const CvSaAlarm*>(alarms.at(i))));
    try {
        sendInforms(*unsent, session, *target);
    } catch (const CvException& e) {
        RWEString message = RWEString(e.why()) + "; kept for the next batch";
        if (unsent->size() > _informBacklog) {
            const size_t dropped = unsent->size() - _informBacklog;
            unsent->erase(unsent->begin(), unsent->begin() + static_cast<std::ptrdiff_t>(dropped));
            message += ", the " + RWEString(static_cast<int>(dropped)) + " oldest dropped (CV_SA_INFORM_BACKLOG " +
                       RWEString(static_cast<int>(_informBacklog)) + ")";
        }
        throw CvException(message);
    }
}

void CvSaSnmpTrapSender::pace() {
    if (_gap.count() == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (_nextSend > now) std::this_thread::sleep_until(_nextSend);
    // A stage idle for a while starts again at once, without a burst of catching up.
    _nextSend = std::max(_nextSend, now) + _gap;
}

void CvSaSnmpTrapSender::sendTraps(const RWOrdered& alarms, CvSnmp& session, const SnmpTarget& target) {
    for (size_t i = 0; i < alarms.entries(); ++i) {
        const Pdu pdu = alarmPdu(*static_cast<const CvSaAlarm*>(alarms.at(i)));
        pace();
        session.trap(pdu, target);
    }
}

void CvSaSnmpTrapSender::sendInforms(const RWOrdered& alarms, CvSnmp& session, const SnmpTarget& target) {
    std::deque<Pdu> queue;
    for (size_t i = 0; i < alarms.entries(); ++i) queue.push_back(alarmPdu(*static_cast<const CvSaAlarm*>(alarms.at(i))));
    sendInforms(queue, session, target);
}

void CvSaSnmpTrapSender::sendInforms(std::deque<Pdu>& queue, CvSnmp& session, const SnmpTarget& target) {
    const size_t all = queue.size();
    while (!queue.empty()) {
        pace();
        if (session.inform(queue.front(), target, _informTimeout, _informRetries) != 0)
            throw CvException("No acknowledgement of an inform from " + RWEString(target.peer().c_str()) + " after " +
                              RWEString(_informRetries) + " retries: " + RWEString(static_cast<int>(queue.size())) +
                              " of " + RWEString(static_cast<int>(all)) + " alarms not delivered");
        queue.pop_front();
    }
}

Pdu CvSaSnmpTrapSender::alarmPdu(const CvSaAlarm& alarm) const {
    const CvSaDef* def = alarm.definition;
    const CvSaTemplate* tmpl = def ? def->alarmTemplate.get() : nullptr;
    if (!tmpl || !alarm.job) throw CvException("An alarm without definition, template or job cannot be sent");
    const RWEString binding = _enterprise.get_printable() + ".2.1.1.7.5.1.";
    Pdu pdu;
    pdu.set_notify_enterprise(_enterprise);
    pdu.set_notify_id(below(_enterprise, "2.1.1.7.5.2"));
    Vb vb;
    const auto add = [&](int n) {
        vb.set_oid(Oid((binding + RWEString(n)).data()));
        pdu += vb;
    };
    vb.set_value(tmpl->alarmTypeId);
    add(1);
    setTime(vb, alarm.job->jobTimeUnix(), alarm.job->jobTime().seconds());
    add(2);
    vb.set_value(alarm.severity);
    add(3);
    vb.set_value(tmpl->causeId);
    add(4);
    setTime(vb, alarm.generationDate.mktime(), alarm.generationDate.time().seconds());
    add(5);
    vb.set_value(alarm.fdn);
    add(6);
    vb.set_value(def->entityName);
    add(7);
    vb.set_value(tmpl->summary);
    add(8);
    vb.set_value(delivery::unescaped(alarm.additionalText));
    add(9);
    return pdu;
}
