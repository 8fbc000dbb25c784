#include "pmclients/pmdeps.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "pmlink/dependtable.h"
#include "sysutil/args.h"
#include "sysutil/orphan.h"

namespace {

// CV_ZONE_INIT_PID as the process found it at start-up.
const std::optional<std::string> zoneInitText = [] {
    const char* value = std::getenv("CV_ZONE_INIT_PID");
    return value ? std::optional<std::string>(value) : std::nullopt;
}();

constexpr const char* timeFormat = "%m/%d/%y %H";

RWEString windowText(const RWTime& time) {
    return RWEString(time.asString(timeFormat));
}

}  // namespace

CvPMDeps::CvPMDeps(RWEString service) : PMLink("pmdeps", service, "transient") {}

CvPMDeps::~CvPMDeps() = default;

void CvPMDeps::setReportName(RWEString name) {
    CvXMLElement command(nullptr, "COMMAND");
    command.setAttribute("Type", "File", 0);
    command.setAttribute("Name", name, 0);
    send(CvXMLio::writeToString(&command));
}

RWEString CvPMDeps::schema() {
    return "  <SCHEMA>\n"
           "   <CLASS Name=\"pm_data_depend\">\n"
           "    <DATAMEMBER Type=\"INT\" Name=\"FULLKEY\"/>\n"
           "    <DATAMEMBER Type=\"DATE\" Name=\"FIRSTTIME\"/>\n"
           "    <DATAMEMBER Type=\"DATE\" Name=\"LASTTIME\"/>\n"
           "    <DATAMEMBER Type=\"INT\"  Name=\"LOADERSOURCE_ID\"/>\n"
           "   </CLASS>\n"
           "  </SCHEMA>\n";
}

bool pmdepsValueIsSafe(const RWEString& value) {
    const std::string text(value.data(), value.length());
    return text.find_first_of("\t\r\n") == std::string::npos && text.find("]]>") == std::string::npos;
}

void CvPMDeps::process(Args& args) {
    // The values stand unescaped in a TAB-joined CDATA row: refuse what would break it
    // before anything is sent.
    for (size_t i = 0; i < args.entries(); ++i) {
        const Arg& arg = *args.argAt(i);
        if (arg.name() != "-d" || arg.numberOfValues() < 2) continue;
        for (size_t v = 0; v < 2; ++v) {
            const RWEString value(arg.values()[static_cast<int>(v)].data());
            if (!pmdepsValueIsSafe(value)) throw CvException("Invalid -d value: " + value);
        }
    }

    const pid_t startParent = ::getppid();
    RWTime first = RWTime::now();
    RWTime last = first;
    const bool config = args.arg("-config") != nullptr;
    if (config) {
        first = GetDate("1995-01-01 00:00:00", "%Y-%m-%d %H:%M:%S").time();
        last = GetDate("2037-01-01 00:00:00", "%Y-%m-%d %H:%M:%S").time();
    }
    const RWEString window = windowText(first) + "\t" + windowText(last) + "\t";

    connect();
    if (const Arg* file = args.arg("-file"); file && !file->value().isNull()) setReportName(file->value());

    // The bulk insert in batches, each answered by cvpm.
    PMDependTable table(*this, "RESPONSE", " Type=\"DB\"",
                        "\n <BULKINSERT>\n" + schema() + "  <DATA>\n",
                        "  </DATA>\n </BULKINSERT>\n");
    for (size_t i = 0; i < args.entries(); ++i) {
        const Arg& arg = *args.argAt(i);
        if (arg.name() != "-d" || arg.numberOfValues() < 2) continue;
        const RWEString source = config ? RWEString("-1") : RWEString(arg.values()[1].data());
        table.add(" <OBJECT> <![CDATA[" + RWEString(arg.values()[0].data()) + "\t" + window +
                  source + "]]> </OBJECT>\n");
    }
    table.finish();

    waitForParentEnd(zoneInitPid(), startParent);
    std::cout << "pmdeps: inherited by init so terminating." << std::endl;
}

std::optional<pid_t> zoneInitPid() {
    if (!zoneInitText || zoneInitText->empty()) return std::nullopt;
    return static_cast<pid_t>(rwLeadingInt(zoneInitText->c_str()));
}

ParentEnd waitForParentEnd(std::optional<pid_t> adopter, pid_t startParent) {
    for (;;) {
        ::sleep(1);
        const pid_t parent = ::getppid();
        if (adopter) {
            if (parent == *adopter) return ParentEnd::Adopter;
        } else if (parentHasEnded(startParent)) {
            return parent == 1 ? ParentEnd::Adopter : ParentEnd::NewParent;
        }
    }
}

void pmdepsUsage(std::ostream& os, const RWEString& message) {
    if (!message.isNull()) os << "\npmdeps: " << message << "\n\n" << std::flush;
    os << "Usage: pmdeps -service {port@host} [ -file {name} ]\n" << std::flush;
    os << "                -d {fullkey} {ldr-src-id} ...\n" << std::flush;
    os << "\n" << std::flush;
}
