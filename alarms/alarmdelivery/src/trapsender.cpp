#include "alarmdelivery/trapsender.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "alarmcore/alarm.h"
#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/alarmtemplate.h"
#include "deliverytext.h"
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

CvSaSnmpTrapSender::CvSaSnmpTrapSender(CvSaTaskProducer& input, const ManagerList& managers)
    : _input(input), _managers(managers), _community(setting("CV_SA_SNMP_COMMUNITY", kDefaultCommunity)) {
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
    if (alarms.isEmpty()) return;
    trace(kSend, "Creating UDP Connection to " + address.address() + ", SNMPVersion " + version);
    CvSnmp session;
    const std::unique_ptr<SnmpTarget> target(CvSnmpTargetBuilder::createTarget(address, version, _community));
    if (!target) {
        CvTraceStatic::output(kSend, ("No SNMP target for " + address.address() + ", SNMPVersion " + version).data());
        return;
    }
    sendTraps(alarms, session, *target);
}

void CvSaSnmpTrapSender::sendTraps(const RWOrdered& alarms, CvSnmp& session, const SnmpTarget& target) {
    const Oid trapOid = below(_enterprise, "2.1.1.7.5.2");
    const RWEString binding = _enterprise.get_printable() + ".2.1.1.7.5.1.";
    for (size_t i = 0; i < alarms.entries(); ++i) {
        const auto* alarm = static_cast<const CvSaAlarm*>(alarms.at(i));
        const CvSaDef* def = alarm->definition;
        const CvSaTemplate* tmpl = def ? def->alarmTemplate.get() : nullptr;
        if (!tmpl || !alarm->job) throw CvException("An alarm without definition, template or job cannot be sent");
        Pdu pdu;
        pdu.set_notify_enterprise(_enterprise);
        pdu.set_notify_id(trapOid);
        Vb vb;
        const auto add = [&](int n) {
            vb.set_oid(Oid((binding + RWEString(n)).data()));
            pdu += vb;
        };
        vb.set_value(tmpl->alarmTypeId);
        add(1);
        setTime(vb, alarm->job->jobTimeUnix(), alarm->job->jobTime().seconds());
        add(2);
        vb.set_value(alarm->severity);
        add(3);
        vb.set_value(tmpl->causeId);
        add(4);
        setTime(vb, alarm->generationDate.mktime(), alarm->generationDate.time().seconds());
        add(5);
        vb.set_value(alarm->fdn);
        add(6);
        vb.set_value(def->entityName);
        add(7);
        vb.set_value(tmpl->summary);
        add(8);
        vb.set_value(delivery::unescaped(alarm->additionalText));
        add(9);
        session.trap(pdu, target);
    }
}
