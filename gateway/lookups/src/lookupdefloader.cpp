// Lookup definition loaders: the lookup manager definition file, gateway definition files
// and texts.
#include "lookups/lookupdefloader.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "lookups/lookupdef.h"
#include "lookups/lookupmanager.h"
#include "sysutil/pathname.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

const CvEnvironment loaderTrace("CV_LOOKUP_DEF_LOADER_TRACE");

void trace(const char* function, const RWEString& message) {
    if (loaderTrace) CvTraceStatic::output(function, message.data());
}

// Opens a regular file for reading; a device, pipe or folder is not opened (it could block
// or never end).
bool openRegular(std::ifstream& in, const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    in.open(path, std::ios::in | std::ios::binary);
    return in.is_open();
}

}  // namespace

CvLookupDefLoader::~CvLookupDefLoader() = default;

void CvLookupDefLoader::handOver(CvLookupDef* def) {
    std::unique_ptr<CvLookupDef> owned(def);
    if (!_manager) throw CvException("Lookup manager is not specified.");
    _manager->addLookupDef(owned.release());
}

int CvGatewayLookupDefLoader::timeoutOf(const RWEString& text) {
    return rwLeadingInt(text.data());
}

void CvGatewayLookupDefLoader::loadFromLookupManagerDefFile(const RWEString& path) {
    const char* const function = "CvGatewayLookupDefLoader::loadFromLookupManagerDefFile()";
    {
        RWEString text("filename: ");
        text += path;
        trace(function, text);
    }
    if (path.isNull()) throw CvException("Path is not specified.");
    const RWEString expanded = Pathname(path.data()).pathname();
    std::ifstream in;
    if (!openRegular(in, expanded.data())) {
        RWEString text("Unable to open def file ");
        text += path;
        throw CvException(text);
    }
    RWEString error;
    std::unique_ptr<CvXMLElement> root(CvXMLio::elementFromStream(in, &error));
    if (!root) {
        RWEString text("Error reading lookup manager def file ");
        text += expanded;
        text += "\n";
        text += error;
        throw CvException(text);
    }
    int sourceAt = 0;
    while (CvXMLElement* source = root->getElement(sourceAt, "SOURCE")) {
        const RWEString type = source->getAttribute("Type");
        if (type.compareTo("Gateway", RWCString::ignoreCase) != 0) {
            RWEString text("Unsupported SOURCE Type: ");
            text += type;
            throw CvException(text);
        }
        int definitionAt = 0;
        while (CvXMLElement* definition = source->getElement(definitionAt, "DEFINITION")) {
            const RWEString name = definition->getAttribute("Name");
            const RWEString fileName = definition->getAttribute("Filename");
            const RWEString timeoutText = definition->getAttribute("Timeout");
            if (name.isNull()) throw CvException("DEFINITION Name is not specified.");
            if (fileName.isNull()) throw CvException("DEFINITION Filename is not specified.");
            const int timeout = timeoutText.isNull() ? 0 : timeoutOf(timeoutText);
            RWEString text("loading def, def name: ");
            text += name;
            text += ", file name: ";
            text += fileName;
            text += ", timeout: ";
            text += RWEString(timeout);
            text += " (DEFINITION Timeout: ";
            text += timeoutText;
            text += ")";
            trace(function, text);
            loadFromFile(name, fileName, timeout);
        }
    }
}

void CvGatewayLookupDefLoader::loadFromFile(const RWEString& name, const RWEString& fileName,
                                            int timeout) {
    {
        RWEString text("filename: ");
        text += fileName;
        trace("CvGatewayLookupDefLoader::loadFromFile()", text);
    }
    std::ifstream in;
    if (!openRegular(in, fileName.data())) {
        RWEString text("Unable to open file: ");
        text += fileName;
        throw CvException(text);
    }
    std::ostringstream content;
    content << in.rdbuf();
    auto def = std::make_unique<CvGatewayLookupDef>(name);
    const std::string text = content.str();
    def->definitionText(RWEString(text.data(), text.size()));
    def->fileName(fileName);
    def->timeout(timeout);
    handOver(def.release());
}

void CvGatewayLookupDefLoader::loadFromString(const RWEString& name,
                                              const RWEString& definitionText, int timeout) {
    auto def = std::make_unique<CvGatewayLookupDef>(name);
    def->definitionText(definitionText);
    def->timeout(timeout);
    handOver(def.release());
}
