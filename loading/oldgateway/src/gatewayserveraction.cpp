// The action of a generated gateway-server command: a package query out, package data in.
#include <unistd.h>

#include <iostream>

#include "commandsupport.h"
#include "kitext/zlib.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/asciirepository.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/commandaction.h"
#include "oldgateway/gwcommands.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

RWEString localHostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return RWEString("localhost");
    return RWEString(host);
}

const char* const stampKey = "SERVER_COMPLETED:";

// The text after the last stamp key when the details end with it followed by blanks,
// slashes, colons and digits only (at least one); empty otherwise.
RWEString completedStamp(const RWEString& details) {
    const std::string text = details.str();
    const size_t at = text.rfind(stampKey);
    if (at == std::string::npos) return RWEString();
    const std::string tail = text.substr(at + std::char_traits<char>::length(stampKey));
    if (tail.empty() || tail.find_first_not_of(" /:0123456789") != std::string::npos) return RWEString();
    return RWEString(tail);
}

// The condition "from {<GATEWAY...>.}<package>": the gateway and package names it
// selects; false when it has another form (the names then hold what was taken so far).
bool parseCondition(const std::string& condition, RWEString& gateway, RWEString& package) {
    size_t i = 0;
    const size_t n = condition.size();
    while (i < n && isBlank(condition[i])) ++i;
    if (condition.compare(i, 4, "from") != 0) return false;
    i += 4;
    if (i >= n || !isBlank(condition[i])) return false;
    while (i < n && isBlank(condition[i])) ++i;
    size_t end = i;
    while (end < n && !isBlank(condition[end])) ++end;
    if (end == i) return false;
    for (size_t k = end; k < n; ++k)
        if (!isBlank(condition[k])) return false;
    std::string rest = condition.substr(i, end - i);
    if (rest.compare(0, 7, "GATEWAY") == 0) {
        const size_t stop = rest.find_first_of(". \t");
        gateway = RWEString(rest.substr(0, stop));
        rest = stop == std::string::npos ? std::string() : rest.substr(stop);
        if (!rest.empty() && rest[0] == '.') rest.erase(0, 1);
    }
    const size_t stop = rest.find_first_of(". \t");
    if (stop != 0 && !rest.empty()) {
        package = RWEString(rest.substr(0, stop));
        rest = stop == std::string::npos ? std::string() : rest.substr(stop);
    }
    return rest.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

GatewayServerAction::GatewayServerAction(GWCommand* parent, const RWEString& package, const RWEString& server)
    : CommandAction(parent), _package(package) {
    RWEString text = server;
    if (text.first('@') == RW_NPOS) text += "@" + localHostName();
    _address.address(text);
}

GatewayServerAction::~GatewayServerAction() = default;

int GatewayServerAction::parametersUsed(RWOrdered& names) {
    const RWEString name = filterParamName();
    if (GlobalCurrentConfig && !GlobalCurrentConfig->parameter(name, 0, 0))
        GlobalCurrentConfig->createParameter("STRING", name, 0);
    names.append(new RWCollectableString(name));
    return 1;
}

int GatewayServerAction::execute() {
    AppGateWay* g = gateway();
    AttributeFactory* package = g ? g->findByName(_package) : nullptr;
    if (!package) return 0;
    ClientSocketStream stream(_address.service().data(), _address.host().data(), nullptr, 1);
    if (!sendQuery(*package, stream)) return 0;
    return getResponse(*package, stream);
}

int GatewayServerAction::sendQuery(AttributeFactory& package, ClientSocketStream& stream) {
    if (!stream.ok()) {
        errorStream() << "ERROR: Couldn't open gateway server socket " << _address.address() << std::endl;
        return 0;
    }
    const RWEString query = generateQuery(package);
    stream.putmsg(query.data(), MT_TEXT);
    if (!stream.ok()) {
        errorStream() << "ERROR: Gateway Server socket broken." << std::endl;
        return 0;
    }
    return 1;
}

RWEString GatewayServerAction::generateQuery(AttributeFactory& package) {
    std::unique_ptr<FormFileEntry> query = basicEntry(package);
    addCurrentDetails(*query, package);
    addFilter(*query, package);
    addExpressions(*query, package);
    return query->writeToString("  ");
}

std::unique_ptr<FormFileEntry> GatewayServerAction::basicEntry(AttributeFactory& package) {
    RWEString gatewayName = "GATEWAY";
    RWEString packageName = package.name();
    const RWEString& condition = package.condition();
    if (!condition.isNull() && !parseCondition(condition.str(), gatewayName, packageName))
        errorStream() << "ERROR: package " << package.name() << " condition string invalid "
                      << "(expected \"from {<GATEWAY>.}<package>\")" << std::endl;
    auto entry = std::make_unique<FormFileEntry>(gatewayName.data(), 0, 4);
    entry->newentry("PACKAGE", packageName.data());
    if (AsciiRepository::useCharAsNull()) {
        FormFileEntry* set = entry->newentry("SET_VALUE", (gatewayName + ".UseCharAsNull").data());
        set->addvalue("yes");
    }
    return entry;
}

void GatewayServerAction::addCurrentDetails(FormFileEntry& entry, AttributeFactory& package) {
    if (!_parent) return;
    const RWEString prefix = _parent->runId() + " " + stampKey;
    const RWEString& details = package.loadDetails();
    if (package.loadTime().seconds() == 0 || !gwcommand::startsWith(details, prefix)) return;
    const RWEString stamp = completedStamp(details);
    if (!stamp.isNull()) entry.newentry("LASTRUN", stamp.data());
    FormFileEntry* ids = entry.newentry("CURRENT_IDS", nullptr);
    for (const AttributeDictionary* object : package.objects()) ids->addvalue(object->idValueText());
}

void GatewayServerAction::addFilter(FormFileEntry& entry, AttributeFactory&) {
    const RWEString filter = gwcommand::currentValue(filterParamName());
    if (!filter.isNull()) entry.newentry("FILTER", filter.data());
}

void GatewayServerAction::addExpressions(FormFileEntry& entry, AttributeFactory& package) {
    FormFileEntry* items = entry.newentry("ITEMS", nullptr);
    for (size_t i = 0; i < package.entries(); ++i) {
        AttributeDef* def = package[i];
        if (!def || def->type() == ATT_TYPE_GROUP || def->type() == ATT_TYPE_AGGREGATE ||
            def->type() == ATT_TYPE_VIRTUAL || def->transient() || def->noReadApplies())
            continue;
        const bool alias = def->aliasApplies() && !def->aliasString().isNull();
        if (alias && def->name() == "Id") {
            std::cerr << "Error: Alias cannot be applied to Id Attribute loaded from Gateway Server (package "
                      << _package << ")" << std::endl;
            if (_parent) _parent->valid(0);
        }
        items->newentry("ITEM", (alias && def->name() != "Id" ? def->aliasString() : def->name()).data());
    }
}

int GatewayServerAction::getResponse(AttributeFactory&, ClientSocketStream& stream) {
    RWEString text;
    if (getData(stream, text)) {
        if (_parent) _parent->result(text);
        return 1;
    }
    errorStream() << "ERROR: Gateway server stream error - " << text << std::endl;
    return 0;
}

int GatewayServerAction::getData(ClientSocketStream& stream, RWEString& text) {
    const int limit = receiveTimeout();
    int type = MT_NONE;
    auto receive = [&] {
        const int got = gwcommand::readMessage(stream, limit, type, text);
        if (got == -2)
            text = "invalid frame (length " + text + ") received from server " + _address.address();
        else if (got < 0)
            text = "no response from server " + _address.address() + " for " + RWEString(limit) + " seconds";
        else if (got == 0)
            text = "connection to server " + _address.address() + " broken";
        return got > 0;
    };
    if (!receive()) return 0;
    const bool marker = type == 8;
    if (marker && !receive()) return 0;
    bool ok = false;
    if (type == MT_TEXT) {
        ok = true;
    } else if (type == MT_COMPRESSED) {
        text = ZLIB::decompressRaw(text.data(), static_cast<unsigned>(text.length()), 0, &ok);
        if (!ok) text = "cannot decompress the answer of server " + _address.address();
    }
    if (ok && marker) {
        int dropType = MT_NONE;
        RWEString dropped;
        gwcommand::readMessage(stream, limit, dropType, dropped);
    }
    return ok ? 1 : 0;
}
