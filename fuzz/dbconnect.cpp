// The database login file's text: any bytes give a login or a CvException, nothing else.
#include <cstddef>
#include <cstdint>

#include "dbext/dbconnect.h"
#include "kitext/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CvDBConnect login;
    try {
        login.parse(RWEString(RWCString(reinterpret_cast<const char*>(data), size)), "fuzz");
    } catch (const CvException&) {
    }
    return 0;
}
