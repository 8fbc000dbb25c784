#include "hubcore/userquery.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <set>
#include <string>

#include "domtree/ffetranslator.h"
#include "domtree/xmlio.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/translationtemplates.h"
#include "hubcore/userrepositories.h"
#include "hubtrace.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "passwordhash.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"

namespace {

std::atomic<int> passwordsFlag{0};
// Guards the contents of the "DSUser" items: a stored user is replaced in place.
std::mutex userItemLock;

bool sameNoCase(const RWEString& a, const char* b) {
    return a.length() == std::char_traits<char>::length(b) && a.compareTo(b, RWCString::ignoreCase) == 0;
}

hubcore::TraceLevel& userControllerTrace() {
    static hubcore::TraceLevel level("Trace.UserQueryController");
    return level;
}
bool controllerTraceOn() {
    return userControllerTrace().level() > 0 || hubcore::controllerTrace().level() > 0;
}
bool queryTraceOn() { return hubcore::dataQueryTrace().level() > 0; }

const char* const clientsSyntax =
    "(CLIENTS 0 0 0 -1\n"
    "  (IDFILE 1 1 0 1)\n"
    "  (DIRECTORY 1 1 0 1)\n"
    "  (PASSWORD 0 1 0 1)\n"
    "  (DB 0 0 0 1\n"
    "    (DATABASE 1 1 1 1)\n"
    "    (USER 1 1 1 1)\n"
    "    (PASSWORD 1 1 1 1)\n"
    "    (TABLE 1 1 1 1 (FIELD 2 2))))\n";

// Attributes that only an administrator may set: the user's kind and the names of its
// configuration files.
bool adminOnlyAttribute(const RWEString& name) {
    return name == "UserType" || name == "CONFIG" || name == "ConfigFile";
}

// Users whose clear stored password has been traced once.
std::mutex clearTracedLock;
std::set<std::string> clearTraced;

void traceClearPasswordOnce(const RWEString& name) {
    {
        std::lock_guard<std::mutex> guard(clearTracedLock);
        if (!clearTraced.insert(name.str()).second) return;
    }
    hubcore::trace("UserQuery::authenticatePassword()",
                   ("the stored password of user " + name + " is not hashed").str());
}

// The element BOOKMARKS whose whole character data is the text: escaped (control bytes
// and carriage returns as references), with nothing added around it; the writer's
// indentation would become part of the text.
RWEString bookmarksElement(const RWEString& text) {
    return "<BOOKMARKS>" + CvXMLio::makeXMLString(text) + "</BOOKMARKS>";
}

}  // namespace

// ---- UserQueryController ----

UserQueryController::UserQueryController(FormFileEntry& clients) : QueryController("USER") {
    passwordsFlag.store(clients.namedentry("PASSWORD", 0) ? 1 : 0);
    if (clients.namedentry("IDFILE", 0))
        _repository = std::make_unique<FileUserRepository>(clients, passwordsFlag.load());
    else if (clients.namedentry("DB", 0))
        _repository = std::make_unique<DbUserRepository>(clients);
    else {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cout << "Client configuration not recognised" << std::endl;
    }
    _initialised = _repository && _repository->isValid();
}

UserQueryController::~UserQueryController() = default;

UserQueryController* UserQueryController::addFromConfiguration(FormFileEntry& configuration) {
    FormFileEntry* clients = configuration.namedentry("CLIENTS", 0);
    if (!clients) return nullptr;
    auto* controller = new UserQueryController(*clients);
    QueryControllerManager::getInstance().newController(controller);
    return controller;
}

int UserQueryController::passwordsRequired() {
    return passwordsFlag.load();
}

void UserQueryController::contributeSyntax(FormFileEntry& syntax) {
    auto rule = std::make_unique<FormFileEntry>();
    if (rule->readFromString(clientsSyntax)) syntax.newentry(rule.release(), -1);
}

int UserQueryController::willAcceptQuery(CvXMLElement& request, DataServerContext& context) {
    const RWEString type = request.getAttribute("Type");
    if (!sameNoCase(type, _type.data())) return 0;
    int index = 0;
    CvXMLElement* first = request.getElement(index);
    if (first && first->getNodeName() == "LOGIN") return 1;
    return QueryController::willAcceptQuery(request, context);
}

int UserQueryController::willTranslateQuery(FormFileEntry& entry) {
    return entry.name() == "USER" || entry.name() == "BOOKMARKS" ? 1 : 0;
}

CvXMLElement* UserQueryController::translateQuery(FormFileEntry& entry, int formatFlag) {
    auto query = std::make_unique<CvXMLElement>(nullptr, "QUERY");
    query->setAttribute("Type", "USER", 1);
    // A template of its own per translation.
    FormFileEntry rules;
    if (entry.name() == "USER") rules.readFromString(hubtemplates::LOGIN);
    else if (entry.name() == "BOOKMARKS") rules.readFromString(hubtemplates::BOOKMARKS);
    CvXMLElement* action = CvXMLFFETranslator::translate(entry, &rules);
    if (!action) {
        if (controllerTraceOn()) hubcore::trace("UserQueryController::translateQuery(ffe)", "translation failed");
        return nullptr;
    }
    query->appendChild(action);
    if (formatFlag) query->setAttribute("Format", DataContent::stringFromFormat(DataContent::FFE), 1);
    return query.release();
}

bool UserQueryController::translationWritesText(FormFileEntry& entry) {
    return entry.name() == "BOOKMARKS";
}

void UserQueryController::initializeConfig() {
    if (GlobalCurrentConfig) ensureParameterExists(*GlobalCurrentConfig, "STRING", "USER.QueryNoCache", "YES");
    QueryController::initializeConfig();
}

DataQuery* UserQueryController::newQuery() {
    if (!_repository) throw CvException("(Internal) Client configuration has become invalid");
    return new UserQuery(*_repository);
}

// ---- UserQuery ----

const char* const UserQuery::QueryType = "USER";

UserQuery::UserQuery(UserRepository& repository) : DataQuery(QueryType), _repository(repository) {}

UserQuery::UserQuery(const UserQuery& other) : DataQuery(other), _repository(other._repository) {}

UserQuery::~UserQuery() = default;

DataQuery* UserQuery::copy() const {
    return new UserQuery(*this);
}

int UserQuery::passwordsRequired() {
    return UserQueryController::passwordsRequired();
}

void UserQuery::setValues() {
    noCache(1);
    DataQuery::setValues();
    if (!noCache()) {
        if (queryTraceOn()) hubcore::trace("UserQuery::setValues()", "USER.noCache cannot be false - being reset to true");
        noCache(1);
    }
}

int UserQuery::run(DataServerContext& context) {
    if (queryTraceOn()) hubcore::trace("UserQuery::run()", "started");
    int index = 0;
    CvXMLElement* action = _request.getElement(index);
    if (!action) throw CvException("No action requested in query");
    const int result = execute(context, *action);
    if (queryTraceOn()) hubcore::trace("UserQuery::run()", "finished");
    return result;
}

int UserQuery::execute(DataServerContext& context, CvXMLElement& action) {
    if (queryTraceOn()) hubcore::trace("UserQuery::execute()", "started");
    const RWEString& name = action.getNodeName();
    DSUser current;
    const bool loggedIn = getContextUser(context, current);
    if (!loggedIn && name != "LOGIN") throw CvException("Must be logged in to execute this query");
    if (name == "LOGIN") {
        executeLogin(context, action);
        return 1;
    }
    if (name == "LISTUSERS") {
        executeListUsers(context);
        return 1;
    }
    if (name.length() >= 9 && name.view().substr(0, 9) == "BOOKMARKS") return executeBookmark(context, current, action);

    DSUser edited;
    bool named = false, adminOnly = false;
    for (int i = 0; i < action.getAttributeCount(); ++i) {
        const CvXMLAttr* attribute = action.getAttributeNode(i);
        if (attribute->name() == "Name") {
            edited.username(attribute->value());
            named = true;
        } else {
            edited.setValue(attribute->name(), attribute->value());
            if (adminOnlyAttribute(attribute->name())) adminOnly = true;
        }
    }
    if (!named) edited.username(current.username());
    const bool admin = current.adminUser();
    if (name == "INSERT" && admin)
        _repository.createUser(context, edited);
    else if (name == "DELETE" && admin)
        _repository.deleteUser(context, edited);
    else if (name == "UPDATE" && (admin || (edited.username() == current.username() && !adminOnly)))
        _repository.modifyUser(context, edited);
    else
        throw CvException("Unrecognised or unauthorised USER request");
    successMessage(context);
    return 1;
}

void UserQuery::executeLogin(DataServerContext& context, CvXMLElement& login) {
    static const char* const where = "UserQuery::executeLogin()";
    if (queryTraceOn()) hubcore::trace(where, "login of " + kitext::loggedText(login.getAttribute("Name")).str());
    if (passwordsRequired() && context.format() == DataContent::FFE)
        throw CvException("FFE format login not valid for password protected configuration");
    if (!_repository.isValid()) throw CvException("(Internal) Client configuration has become invalid");
    context.authorized(passwordsRequired() ? 0 : 1);
    try {
        if (!login.getAttributeNode("Name"))
            throw CvException("Invalid login request: username or password must be supplied");
        getUserId(context, login);
    } catch (CvException& e) {
        // The cause stays in the trace; the client learns only that the login failed.
        clearContextUser(context);
        if (queryTraceOn()) hubcore::trace(where, "error: " + kitext::loggedText(e.why()).str());
        throw CvException("Login Failed");
    }
}

void UserQuery::executeListUsers(DataServerContext&) {
    throw CvException("List users functionality not supported");
}

void UserQuery::getUserId(DataServerContext& context, CvXMLElement& login) {
    const RWEString name = login.getAttribute("Name");
    DSUser user("<invalid>");
    try {
        user = _repository.getUser(context, name);
    } catch (CvException&) {
        if (passwordsRequired()) throw;
        // The new user's name names its configuration file: it must be a name the
        // directory accepts.
        if (!_repository.directory().isNull()) (void)_repository.configPathname(name);
        user = _repository.createUser(context, DSUser(name));
    }
    // The user is stored only once its password has been checked.
    if (passwordsRequired()) authenticatePassword(context, login, user);
    setContextUser(context, user);
    if (passwordsRequired()) context.authorized(1);
    successMessage(context);
}

void UserQuery::authenticatePassword(DataServerContext&, CvXMLElement& login, const DSUser& user) {
    const RWEString presented = login.getAttribute("Password");
    const RWEString stored = user.getValue("Password");
    if (!hubcore::passwordMatches(presented, stored)) throw CvException("Password authentication failed.");
    if (stored.isNull() || hubcore::isPasswordHash(stored)) return;
    // A password kept in clear in a table (a user file hashes its own when read).
    traceClearPasswordOnce(user.username());
}

int UserQuery::executeBookmark(DataServerContext& context, DSUser& user, CvXMLElement& action) {
    if (queryTraceOn()) hubcore::trace("UserQuery::executeBookmark(...)", "executing bookmark query");
    const RWEString& name = action.getNodeName();
    if (sameNoCase(name, "BOOKMARKS_SEND")) {
        const RWEString other = action.getAttribute("User");
        const RWEString text =
            other.isNull() ? _repository.getUserConfig(context, user) : _repository.getUserConfig(context, DSUser(other));
        data().append(context.format() == DataContent::FFE ? text : bookmarksElement(text));
    } else if (sameNoCase(name, "BOOKMARKS_REPLACE")) {
        int index = 0;
        if (!action.getCharacterData(index)) throw CvException("Bookmark writing - no valid CDATA section");
        _repository.setUserConfig(context, user, action.getCharacterDataString());
        successMessage(context);
    }
    return 1;
}

void UserQuery::successMessage(DataServerContext& context) {
    if (context.format() == DataContent::FFE) {
        FormFileEntry done("DONE", 0, 0);
        data().append(done.writeToString("  "));
    } else {
        CvXMLElement done(nullptr, "DONE");
        data().append(CvXMLio::writeToString(&done));
    }
}

bool UserQuery::getContextUser(DataServerContext& context, DSUser& user) {
    std::lock_guard<std::mutex> guard(userItemLock);
    auto* stored = dynamic_cast<DSUser*>(context.findContextItem(DSUser::staticId()));
    // A cleared item (a failed login) is no user.
    if (!stored || stored->username().isNull()) return false;
    user = *stored;
    return true;
}

void UserQuery::setContextUser(DataServerContext& context, const DSUser& user) {
    // The stored copy carries no password.
    DSUser copy(user.username());
    for (int i = 0; i < user.valueCount(); ++i)
        if (user.name(i) != "Password") copy.setValue(user.name(i), user.value(i));
    std::lock_guard<std::mutex> guard(userItemLock);
    auto* item = new DSUser(copy);
    ContextItem* held = context.findOrAddContextItem(item);
    if (held != item) {
        delete item;
        if (auto* stored = dynamic_cast<DSUser*>(held)) *stored = copy;
    }
}

void UserQuery::setContextEncryptionKey(DataServerContext& context, const RWEString& key) {
    std::lock_guard<std::mutex> guard(userItemLock);
    auto* item = new EncryptionContextItem(key);
    ContextItem* held = context.findOrAddContextItem(item);
    if (held != item) {
        delete item;
        if (auto* stored = dynamic_cast<EncryptionContextItem*>(held)) stored->key(key);
    }
}

RWEString UserQuery::getContextEncryptionKey(DataServerContext& context) {
    std::lock_guard<std::mutex> guard(userItemLock);
    auto* stored = dynamic_cast<EncryptionContextItem*>(context.findContextItem(EncryptionContextItem::staticId()));
    return stored ? stored->key() : RWEString();
}

void UserQuery::clearContextUser(DataServerContext& context) {
    std::lock_guard<std::mutex> guard(userItemLock);
    if (auto* stored = dynamic_cast<DSUser*>(context.findContextItem(DSUser::staticId()))) *stored = DSUser();
}
