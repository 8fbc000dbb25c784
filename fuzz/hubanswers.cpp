// The data server's data-set answers read by both one-pass readers (flat and stacked),
// with a target that takes every value of every row.
#include <string>

#include "fuzzinput.h"
#include "hubclient/xmlresponse.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"

namespace {
class Sink : public XMLResponseTarget {
  public:
    void addObject(const RWEString&, const RWEString&, CvTokenizer& values) override {
        for (size_t n = 0; !values.end(); ++n) {
            (void)values.next();
            fuzz::check(n <= limit, "row tokenizer loops");
        }
    }
    size_t limit = 0;
};

template <class Reader>
void run(const RWEString& text) {
    Sink sink;
    sink.limit = text.length() + 2;
    try {
        Reader(&sink).parse(text, FlatXMLResponse::START);
    } catch (const CvException&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const RWEString text(fuzz::text(data, size));
    run<FlatXMLResponse>(text);
    run<XMLResponse>(text);
    return 0;
}
