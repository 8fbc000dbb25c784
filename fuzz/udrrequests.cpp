// UDR requests as a client sends them: the text read as XML and handed to UDREnv's
// start-up (the task id and template attributes up to the first Template object, the
// definition, the spool and log confined to a scratch folder). Every template attribute
// value becomes one line of well-formed XML: "<Item>", its escaped text, "</Item>".
#include <stdlib.h>

#include <iostream>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "sysutil/passwordcollector.h"
#include "udrmaker/udrenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    static const bool ready = [] {
        // The run's files in a scratch folder of the process; no message-report file.
        static char folder[] = "/tmp/fuzz_udrrequests.XXXXXX";
        if (!mkdtemp(folder)) abort();
        setenv("RG_SPOOLDIR", folder, 1);
        setenv("RG_LOGS", folder, 1);
        setenv("TELVORA_HOME", (std::string(folder) + "/none").c_str(), 1);
        PasswordCollector::_cachedPassword_ = RWEString("unused");
        PasswordCollector::init_ = true;
        std::cerr.rdbuf(nullptr);
        return true;
    }();
    (void)ready;
    const std::string raw = fuzz::text(data, size);
    std::unique_ptr<CvXMLElement> request(
        CvXMLio::elementFromString(RWEString(raw.data(), raw.size()), nullptr));
    if (!request) return 0;
    UDREnv env;
    RWEString error;
    try {
        env.startup(*request, error);
    } catch (const CvException&) {
    }
    for (const auto& [name, item] : env.templateAttributes()) {
        const std::string text(item.data(), item.length());
        fuzz::check(text.rfind("<Item>", 0) == 0 && text.size() >= 13 &&
                        text.compare(text.size() - 7, 7, "</Item>") == 0,
                    "an item is not enclosed in Item");
        fuzz::check(text.find('\n') == std::string::npos && text.find('\r') == std::string::npos,
                    "an item spans lines");
        std::unique_ptr<CvXMLElement> parsed(CvXMLio::elementFromString(item, nullptr));
        fuzz::check(parsed != nullptr, "an item is not well-formed XML");
    }
    return 0;
}
