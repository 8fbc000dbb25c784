// traplisten's program object: reads "-port n", runs the SNMP event loop on that port and
// prints every notification received as one TRAP element on one line of standard output.
#pragma once

#include <iosfwd>

#include "kitext/rwestring.h"
#include "snmpwrap/snmp.h"

class PrintEnv : public CvSnmpNotifyListener {
  public:
    PrintEnv() = default;

    // 1 after a good command line; 0 after "Usage error: ..." and the usage text on
    // standard error.
    int startup(int argc, char** argv);
    // Raises CvUsageException for a missing or bad "-port".
    void parseArgs(int argc, char** argv);
    static void usage(const char* name);
    // "Using Trap Port = n", then the event loop until CvSnmpEventManager::stop().
    void run();
    void snmpNotify(CvSnmp& snmp, Pdu& pdu, SnmpTarget& target) override;

    int port() const { return _port; }

    // The TRAP element of one notification as XML text on one line (no line end).
    static RWEString trapText(const Pdu& pdu, const SnmpTarget& target);

  private:
    int _port = -1;
};
