// Gateway definition documents: the text builds packages, repositories and rows in a
// fresh gateway (a clear CvException is the only failure allowed); the packages whose
// objects came with the document then go through the loader's phases.
#include <algorithm>
#include <string>

#include "fuzzinput.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "gwmodel/updaters.h"
#include "kit/collections.h"
#include "kitext/exception.h"

namespace {

// Occurrences of `word` in `text`.
size_t count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::text(data, size);
    // Each announced run may reserve a full segment: a few of them are enough to cover
    // the path without the fuzzer's memory limit being the finding.
    if (count(text, "<!--") > 8) return 0;
    CvGateway gateway;
    CvGatewayLoader loader(gateway, CvRepositoryFactory(new CvStdRepositoryFactory));
    try {
        loader.buildFromXML(RWEString(text.data(), text.size()), "/nonexistent/def.xml");
    } catch (const CvException&) {
        return 0;
    }
    // Only repositories that read nothing from files: a File attribute may name anything.
    RWOrdered documentOnly;
    for (int i = 0; i < gateway.nPackages(); ++i) {
        CvPackage* p = gateway.package(i);
        if (dynamic_cast<CvXMLRepository*>(loader.findRepository(p->collectionName())))
            documentOnly.append(p);
    }
    CvAppendUpdater append;
    try {
        loader.updatePackages(documentOnly, &append, nullptr);
    } catch (const CvException&) {
    }
    return 0;
}
