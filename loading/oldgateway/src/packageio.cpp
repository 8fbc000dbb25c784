// Moving a package's objects in and out: full reads, writes, and the update modes that
// merge freshly read objects (the read set) into the held ones.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "kit/leadingnumber.h"
#include "lineread.h"
#include "oldgateway/asciirepository.h"
#include "oldgateway/attributefactory.h"
#include "settings.h"

namespace {
constexpr const char* unableToCreate = "Unable to create instance of Attribute Dictionary : \n";

bool isRegularFile(const RWEString& file) {
    struct stat st {};
    return ::stat(file.data(), &st) == 0 && S_ISREG(st.st_mode);
}

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? rwLeadingInt(text) : fallback;
}
}  // namespace

void AttributeFactory::read(Repository& repository, const char* condition) {
    if (_factoryType != ATTRIBUTE_FACTORY_PACKAGE) return;
    dropAll();
    const int capacity = envInt("APPGATEWAY_HASHBUCKET_SIZE", 2048);
    if (capacity > 0) _objects.reserve(static_cast<size_t>(capacity));
    if (condition && *condition) _condition = condition;
    _loadActionsFailed = false;
    if (!_preLoadActionFile.isNull() && !runPreLoadActions(repository) && actionFailed(repository, "Pre-load"))
        return;
    repository.preRead(*this);
    while (repository.isReadable()) {
        const DictionaryRef object(create(*this, repository));
        if (object->isValid()) {
            insert(object.get());
            continue;
        }
        // An object with at most one value (the end of the input, a blank record) is
        // dropped without a word.
        if (object->size() > 1) {
            const RWEString prefix = RWEString(unableToCreate) + "       Reason: <" +
                                     RWEString(object->status().text()) + ">/n";
            report(*object, prefix.data(), "AttributeFactory::read( Repository& repository, const char* condition )");
        }
    }
    endOfDictionaryBuild();
    repository.postRead(*this);
    if (!_postLoadActionFile.isNull() && !runPostLoadActions(repository)) actionFailed(repository, "Post-load");
}

bool AttributeFactory::actionFailed(Repository& repository, const char* which) {
    // Only a repository that ran the actions and recorded their failure has failed; one
    // that runs none (a data file) goes on as before.
    const Status* rs = repository.status();
    if (!rs || rs->code() < Status::ERROR) return false;
    // The actions and the read are one unit: a failing action undoes all of it.
    repository.rollbackTransaction();
    _loadActionsFailed = true;
    _status.error(Status::ERROR,
                  (RWEString(which) + " actions of package " + name() + " failed: the unit was rolled back.").data(),
                  "AttributeFactory::read( Repository& repository, const char* condition )");
    return true;
}

int AttributeFactory::readDataFile(const RWEString& file) {
    if (gatewaySettings().trace)
        std::cout << "AttributeFactory::readDataFile( const RWEString& filename ): "
                  << "Attribute Factory " << name() << " Reading <" << file << "> ASCII Data File."
                  << std::endl;
    _dataFileName = file;
    Repository repository(0);
    read(repository, "");
    return 0;
}

int AttributeFactory::writeDataFile(const RWEString& file) {
    if (gatewaySettings().trace)
        std::cout << "AttributeFactory::writeDataFile( const RWEString& filename ):"
                  << "Attribute Factory " << name() << " Writing <" << file << "> ASCII Data File."
                  << std::endl;
    _dataFileName = file;
    Repository repository(0);
    write(repository);
    return 0;
}

void AttributeFactory::write(Repository& repository) {
    if (_factoryType != ATTRIBUTE_FACTORY_PACKAGE) return;
    if (gatewaySettings().trace)
        std::cout << "AttributeFactory::write(Repository& repository) " << name()
                  << " Writing to Repository." << std::endl;
    repository.preWrite(*this);
    for (AttributeDictionary* object : _objects)
        if (object->valuesIntoRepository(repository, 0) < 1) break;
    repository.postWrite(*this);
}

int AttributeFactory::checkDataFile(const RWEString& file) const {
    if (!isRegularFile(file)) return 1;
    std::ifstream in(file.data(), std::ios::binary);
    if (!in) return 1;
    const int checked = envInt("GATEWAY_FILE_LINES_CHECKED", 0);
    int bad = 0;
    std::string line;
    for (int i = 0; i < checked; ++i) {
        const oldgw::LineRead r = oldgw::readLine(in, '\n', AsciiRepository::maxLineLength, line);
        if (r == oldgw::LineRead::end) break;
        if (!oldgw::isAscii(line)) ++bad;
        if (r == oldgw::LineRead::partial) break;
    }
    return bad;
}

// --- Update reads --------------------------------------------------------------------------

void AttributeFactory::traceReadSet(const ReadSet& readIn) const {
    if (!gatewaySettings().trace) return;
    std::cout << " ------------------ " << std::endl
              << "    " << readIn.size() << " Attribute Dictionaries were read in for update."
              << std::endl;
}

namespace {
// A valid read object into the read set by id; 0 when refused.
template <class Admit>
int intoReadSet(std::map<std::string, DictionaryRef>& readIn, const DictionaryRef& object,
                Admit admit) {
    std::string key(object->idValueText().data(), object->idValueText().length());
    const bool unique = !key.empty() && readIn.find(key) == readIn.end();
    if (!admit(unique)) return 0;
    readIn.emplace(std::move(key), object);
    return 1;
}
}  // namespace

int AttributeFactory::readUpdateFile(const RWEString& file, ReadSet& readIn) {
    const int check = checkDataFile(file);
    if (check != 0) return check;
    std::ifstream in(file.data(), std::ios::binary);
    const char* context =
        "AttributeFactory::readUpdateFile( const RWEString&  filename, RWESortedVector& readIn )";
    std::string text;
    long number = 0;
    for (;;) {
        const oldgw::LineRead r = oldgw::readLine(in, '\n', AsciiRepository::maxLineLength, text);
        if (r == oldgw::LineRead::end) break;
        if (r == oldgw::LineRead::partial) {
            _status.error(Status::WARNING,
                          ("Last line of " + file + " has no line end: not read.").data(), context);
            break;
        }
        ++number;
        if (r == oldgw::LineRead::tooLong) {
            _status.error(Status::ERROR,
                          RWEString::format("Line %ld of %s is longer than %zu characters: skipped.",
                                            number, file.data(), AsciiRepository::maxLineLength)
                              .data(),
                          context);
            continue;
        }
        RWEString line(text.data(), text.size());
        const DictionaryRef object(create(*this, line));
        if (object->isValid()) {
            intoReadSet(readIn, object, [&](bool unique) {
                return admit(object.get(), unique,
                             "AttributeFactory::insert( AttributeDictionary* , RWESortedVector& )");
            });
            continue;
        }
        const RWEString prefix = RWEString(unableToCreate) + "       Reason: <" +
                                 RWEString(object->status().text()) + ">/n";
        report(*object, prefix.data(), context);
    }
    traceReadSet(readIn);
    return 0;
}

void AttributeFactory::readForUpdate(Repository& repository, ReadSet& readIn) {
    repository.preRead(*this);
    while (repository.isReadable()) {
        const DictionaryRef object(create(*this, repository));
        if (object->isValid()) {
            intoReadSet(readIn, object, [&](bool unique) {
                return admit(object.get(), unique,
                             "AttributeFactory::insert( AttributeDictionary* , RWESortedVector& )");
            });
            continue;
        }
        // Only the invalid object goes: a held object of its id stays where it is.
        if (object->size() > 1)
            report(*object, unableToCreate,
                   "AttributeFactory::readForUpdate( Repository& repository, RWESortedVector& readIn )");
    }
    repository.postRead(*this);
    traceReadSet(readIn);
}

void AttributeFactory::findUpds(ReadSet& readIn, DictionaryList& updates) {
    updates.clear();
    for (auto& [id, read] : readIn) {
        if (AttributeDictionary* held = findById(read->idValueText())) {
            *held = *read;
            updates.emplace_back(held);
            continue;
        }
        report(*read,
               "Unable to create instance of Attribute Dictionary : \n"
               "Reason: < Not currently held >.\n",
               "AttributeFactory::findUpds( RWESortedVector& readIn, RWOrdered& updates )");
    }
}

void AttributeFactory::findAddsAndUpds(ReadSet& readIn, DictionaryList& adds,
                                       DictionaryList& updates) {
    adds.clear();
    updates.clear();
    for (auto& [id, read] : readIn) {
        if (AttributeDictionary* held = findById(read->idValueText())) {
            *held = *read;
            updates.emplace_back(held);
            continue;
        }
        AttributeDictionary* added = create(read->idValueText());
        if (!added) continue;
        adds.emplace_back(added);
        *added = *read;
    }
}

void AttributeFactory::findAddsUpdsAndDels(ReadSet& readIn, DictionaryList& adds,
                                           DictionaryList& deletes, DictionaryList& updates) {
    adds.clear();
    deletes.clear();
    updates.clear();
    if (readIn.empty()) return;
    for (AttributeDictionary* held : _objects)
        if (readIn.find(std::string(held->idValueText().data(), held->idValueText().length())) ==
            readIn.end())
            deletes.emplace_back(held);
    findAddsAndUpds(readIn, adds, updates);
    readIn.clear();
    for (DictionaryRef& gone : deletes) remove(gone.get());
}

int AttributeFactory::readDataFileToUpdateSome(const RWEString& file, DictionaryList& updates) {
    if (gatewaySettings().trace)
        std::cout << "AttributeFactory::readDataFileToUpdateSome( const RWEString& filename, "
                     "RWOrdered& updates )"
                  << "Attribute Factory " << name() << " Reading <" << file
                  << "> ASCII Data File to update Some." << std::endl;
    ReadSet readIn;
    const int result = readUpdateFile(file, readIn);
    if (result == 0) findUpds(readIn, updates);
    return result;
}

void AttributeFactory::readToUpdateSome(Repository& repository, DictionaryList& updates) {
    ReadSet readIn;
    readForUpdate(repository, readIn);
    findUpds(readIn, updates);
}

int AttributeFactory::readDataFileToUpdateAndAdd(const RWEString& file, DictionaryList& adds,
                                                 DictionaryList& updates) {
    if (gatewaySettings().trace)
        std::cout << "readDataFileToUpdateAndAdd( ... ) :" << "Attribute Factory " << name()
                  << " Reading <" << file << "> ASCII Data File to update And Add." << std::endl;
    ReadSet readIn;
    const int result = readUpdateFile(file, readIn);
    if (result == 0) findAddsAndUpds(readIn, adds, updates);
    return result;
}

void AttributeFactory::readToUpdateAndAdd(Repository& repository, DictionaryList& adds,
                                          DictionaryList& updates) {
    if (gatewaySettings().trace)
        std::cout << "readToUpdateAndAdd(...):Attribute Factory " << name()
                  << " Reading Repository to update And Add." << std::endl;
    ReadSet readIn;
    readForUpdate(repository, readIn);
    findAddsAndUpds(readIn, adds, updates);
}

int AttributeFactory::readDataFileToUpdateAll(const RWEString& file, DictionaryList& adds,
                                              DictionaryList& deletes, DictionaryList& updates) {
    if (gatewaySettings().trace)
        std::cout << "readDataFileToUpdateAll(...): Attribute Factory " << name() << " Reading <"
                  << file << "> ASCII Data File to update ALL." << std::endl;
    ReadSet readIn;
    const int result = readUpdateFile(file, readIn);
    if (result == 0) findAddsUpdsAndDels(readIn, adds, deletes, updates);
    return result;
}

void AttributeFactory::readToUpdateAll(Repository& repository, DictionaryList& adds,
                                       DictionaryList& deletes, DictionaryList& updates) {
    if (gatewaySettings().trace)
        std::cout << "readToUpdateAll(...): Attribute Factory " << name()
                  << " Reading Repository to update ALL." << std::endl;
    ReadSet readIn;
    readForUpdate(repository, readIn);
    findAddsUpdsAndDels(readIn, adds, deletes, updates);
}
