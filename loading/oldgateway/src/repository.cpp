#include "oldgateway/repository.h"

#include <sys/stat.h>

#include <iostream>

#include "dbext/dbdescriptors.h"
#include "errorstream.h"
#include "oldgateway/asciirepository.h"
#include "oldgateway/attributefactory.h"

// --- RepositoryImp defaults ----------------------------------------------------------------

RepositoryImp::~RepositoryImp() = default;

void RepositoryImp::inappropriate(const char* what) {
    std::cout << what << " called for inappropriate repository" << std::endl;
}

void RepositoryImp::dictionaryHeader(const char*) {
    inappropriate("RepositoryImp::dictionaryHeader(char*)");
}
void RepositoryImp::dictionaryTerminator(char) {
    inappropriate("RepositoryImp::dictionaryTerminator(char*)");
}
int RepositoryImp::preRead(AttributeFactory&) {
    return 0;
}
int RepositoryImp::postRead(AttributeFactory& package) {
    package.setLoadTime(nullptr);
    return 0;
}
int RepositoryImp::preRead(std::istream*) {
    inappropriate("RepositoryImp::preRead( istream* )");
    return 0;
}
int RepositoryImp::postRead() {
    inappropriate("RepositoryImp::postRead()");
    return 0;
}
int RepositoryImp::preRead(AttributeDictionary&) {
    return 0;
}
int RepositoryImp::postRead(AttributeDictionary&) {
    return 0;
}
int RepositoryImp::preWrite(AttributeFactory&) {
    return 0;
}
int RepositoryImp::postWrite(AttributeFactory&) {
    return 0;
}
int RepositoryImp::preWrite(std::ostream*) {
    inappropriate("RepositoryImp::preWrite( ostream* )");
    return 0;
}
int RepositoryImp::postWrite() {
    inappropriate("RepositoryImp::postWrite()");
    return 0;
}
int RepositoryImp::preWrite(AttributeDictionary&) {
    return 0;
}
int RepositoryImp::postWrite(AttributeDictionary&) {
    return 0;
}
int RepositoryImp::lockDictionaryForWrite(AttributeDictionary&) {
    return 0;
}
int RepositoryImp::startTransaction() {
    return 0;
}
int RepositoryImp::commitTransaction() {
    return 0;
}
int RepositoryImp::rollbackTransaction() {
    return 0;
}
int RepositoryImp::writeNull() {
    return 0;
}
int RepositoryImp::rowCount() {
    return 0;
}
int RepositoryImp::hasDeleteList() {
    return 0;
}
int RepositoryImp::readFailed() {
    return code() >= Status::ERROR ? 1 : 0;
}
FormFileEntry* RepositoryImp::header() {
    return nullptr;
}
void RepositoryImp::serverRepository(int) {
    inappropriate("RepositoryImp::serverRepository()");
}
int RepositoryImp::runPreLoadActions(RWOrdered&) {
    inappropriate("RepositoryImp::runPreLoadActions(...)");
    return 0;
}
int RepositoryImp::runSQLString(RWEString, int) {
    inappropriate("RepositoryImp::runSQLString(...)");
    return 0;
}

// --- Repository ----------------------------------------------------------------------------

Repository::Repository(int header) : _imp(std::make_unique<IOStreamRepository>(header, header)) {}

Repository::Repository(std::unique_ptr<RepositoryImp> imp) : _imp(std::move(imp)) {}

Repository::~Repository() = default;

// --- RepositoryDefinition ------------------------------------------------------------------

RWDEFINE_NAMED_COLLECTABLE(RepositoryDefinition, 2409, "RepositoryDefinition")

RepositoryDefinition::RepositoryDefinition() = default;

RepositoryDefinition::RepositoryDefinition(RepositoryDefinitionType type, const char* packageName,
                                           const char* path, std::ostream& errors)
    : _type(type),
      _packageName(packageName ? packageName : ""),
      _path(path ? path : ""),
      _status(&errors),
      _errors(&errors) {}

RepositoryDefinition::~RepositoryDefinition() {
    releaseErrorStream(_errors);
}

namespace {
bool isRegularFile(const RWEString& path) {
    struct stat st {};
    return !path.isNull() && ::stat(path.data(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

int RepositoryDefinition::validatePath(const DatabaseDescriptors& descriptors,
                                       const RWEString& definitionDirectory) {
    switch (_type) {
        case REPOSITORY_DATABASE:
            _valid = descriptors.find(_path) != nullptr;
            if (!_valid)
                _status.error(Status::ERROR,
                              ("Cannot find database label  " + _path + " for Package " + _packageName).data(),
                              "RepositoryDefinition::validatePath");
            break;
        case REPOSITORY_ASCII:
            if (isRegularFile(_path)) {
                _valid = 1;
                break;
            }
            if (!definitionDirectory.isNull()) {
                const RWEString joined = definitionDirectory + "/" + _path;
                if (isRegularFile(joined)) {
                    _path = joined;
                    _valid = 1;
                    break;
                }
            }
            _valid = 0;
            _status.error(Status::ERROR,
                          ("Cannot find path to Repository " + _path + " for Package " + _packageName).data(),
                          "RepositoryDefinition::validatePath");
            break;
        case REPOSITORY_NO_READ:
        case REPOSITORY_COMMAND:
        case REPOSITORY_GATEWAYSERVER:
            _valid = 1;
            break;
    }
    return _valid;
}

int RepositoryDefinition::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const RepositoryDefinition*>(other);
    if (!o || !_valid || !o->_valid) return -1;
    const int c = std::string_view(_packageName.data(), _packageName.length())
                      .compare(std::string_view(o->_packageName.data(), o->_packageName.length()));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool RepositoryDefinition::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const RepositoryDefinition*>(other);
    return o && _valid && o->_valid && _packageName == o->_packageName;
}
