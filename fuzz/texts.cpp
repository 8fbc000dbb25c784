// The small text readers: tokenizers over strings and mapped files, IPv4 addresses and
// masks, database log-in texts and descriptor lines and files. The first byte chooses a
// separator; the rest is the text.
#include <string>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbdescriptors.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "sysutil/ipaddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const char separator = static_cast<char>(data[0]);
    const std::string raw = fuzz::text(data + 1, size - 1);
    const RWEString text(raw.data(), raw.size());
    const size_t bound = raw.size() + 2;  // no reader may yield more fields than this

    {
        RWETokenizer t(text);
        const char delimiters[] = {separator, ',', '\0'};
        size_t n = 0;
        while (!t(delimiters).isNull()) fuzz::check(++n <= bound, "RWETokenizer loops");
        t.rewind();
        (void)t.nextInt(" ");
        (void)t.nextDouble(" ");
    }
    for (int skip : {0, 1}) {
        CvStringTokenizer t(text, separator, skip, '\x01');
        size_t n = 0;
        while (!t.end()) {
            (void)t.next();
            fuzz::check(++n <= bound, "CvStringTokenizer loops");
        }
    }
    {
        fuzz::MemFile file(raw);
        try {
            CvMappedFileTokenizer t(file.path().c_str(), separator, data[0] & 1);
            size_t n = 0;
            while (!t.end()) {
                do {
                    (void)t.next();
                    fuzz::check(++n <= 2 * bound, "CvMappedFileTokenizer loops");
                } while (!t.endOfLine() && !t.end());
                t.nextLine();
            }
        } catch (const CvException&) {
        }
        DatabaseDescriptors descriptors("fuzz");
        (void)descriptors.read(file.path().c_str());
    }

    CvIPv4Address address(text);
    if (address.isValid()) {
        CvIPv4Address back(address.toString());
        fuzz::check(back.toString() == address.toString(), "IPv4 text does not read back");
    }

    DbConnectionDef login;
    login.fromString(text);
    (void)login.asString(0);
    DatabaseDescriptor descriptor("fuzz");
    (void)descriptor.read(text);
    return 0;
}
