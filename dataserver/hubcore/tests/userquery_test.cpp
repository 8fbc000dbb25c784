// USER queries over real sockets: an in-process data server with the USER controller made
// from a CLIENTS entry (a user file in a scratch folder), an ECHO controller for requests
// of another type, and an independent Python client that reads the answers with
// xml.etree; the older form through the controller itself; the client library logging in
// with the data-server password rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "hubclient/dspassword.h"
#include "dbext/dbmanager.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/userquery.h"
#include "hubcore/userrepositories.h"
#include "hubtest.h"
#include "passwordhash.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testing/logsink.h"
#include "testing/peer.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

class EchoQuery : public DataQuery {
  public:
    explicit EchoQuery(const RWEString& type) : DataQuery(type) {}
    int run(DataServerContext&) override {
        data().append("<ECHOED/>");
        return 1;
    }
};

class EchoController : public QueryController {
  public:
    EchoController() : QueryController("ECHO") {}
    DataQuery* newQuery() override { return new EchoQuery(_type); }
};

// anna is an administrator; bob's password is kept in clear, as an old file has it.
const char* const usersFile =
    "(CLIENTS\n"
    "  (CLIENT anna (Password a1) (UserType admin))\n"
    "  (CLIENT bob (Password b1) (UserType user))\n"
    "  (CLIENT system (Password s1)))\n";

// A server on a free loopback port with USER (from the CLIENTS entry) and ECHO.
struct Served {
    Served(const tvtest::ScratchDir& dir, const std::string& extra)
        : Served("(DIRECTORY \"" + dir.str() + "\") (IDFILE \"" + dir.file("users") + "\")" + extra, "") {}
    // The CLIENTS entry's inside and the current parameters.
    Served(const std::string& clients, const std::string& values) : parameters(values) {
        const std::string text = "(DATASERVER (CLIENTS " + clients + "))";
        FormFileEntry configuration;
        EXPECT_EQ(configuration.readFromString(text.c_str()), 1);
        QueryControllerManager& manager = QueryControllerManager::getInstance();
        user = UserQueryController::addFromConfiguration(configuration);
        manager.newController(new EchoController);
        initialised = manager.initialise();
        server = std::make_unique<DataServer>("0", 0, 0);
        manager.setDataServer(*server);
        serving = std::thread([this] { server->serveConnections(); });
    }
    ~Served() {
        server->terminate();
        serving.join();
        QueryControllerManager::destroyInstance();
    }
    std::string port() const { return std::to_string(server->port()); }

    hubtest::CurrentParameters parameters;
    UserQueryController* user = nullptr;
    bool initialised = false;
    std::unique_ptr<DataServer> server;
    std::thread serving;
};

struct Step {
    const char* conn;
    std::string send;
};

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The client's line per step.
std::vector<std::string> run(const Served& served, const tvtest::ScratchDir& dir, const std::vector<Step>& steps) {
    std::string json = "[";
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i) json += ',';
        json += "{\"conn\":";
        json += jsonString(steps[i].conn);
        json += ",\"send\":";
        json += jsonString(steps[i].send);
        json += '}';
    }
    json += "]";
    const std::string file = dir.write("steps.json", json);
    tvtest::PythonPeer client(USER_CLIENT, {served.port(), file});
    std::vector<std::string> lines;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string line = client.readLine(60);
        lines.push_back(line);
        if (line.rfind("STEP " + std::to_string(i) + " ", 0) != 0) {
            ADD_FAILURE() << line << client.rest();
            lines.resize(steps.size());
            return lines;
        }
    }
    EXPECT_EQ(client.readLine(30), "END");
    return lines;
}

bool has(const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
}
std::string error(const std::string& message) {
    return "\"error\": \"" + message + "\"";
}
const char* const done = "\"done\": true";

std::string login(const char* name, const char* password = nullptr) {
    std::string text = std::string("<QUERY Type=\"USER\"><LOGIN Name=\"") + name + "\"";
    if (password) text += std::string(" Password=\"") + password + "\"";
    return text + "/></QUERY>";
}
std::string user(const std::string& action) {
    return "<QUERY Type=\"USER\">" + action + "</QUERY>";
}
const char* const echo = "<QUERY Type=\"ECHO\"/>";

TEST(UserQuery, WithPasswordsALoginHoldsForTheConnectionAndAFailedOneLeavesNoUser) {
    tvtest::ScratchDir dir;
    dir.write("users", usersFile);
    Served served(dir, " (PASSWORD)");
    ASSERT_TRUE(served.initialised);
    EXPECT_EQ(UserQueryController::passwordsRequired(), 1);
    const auto lines = run(served, dir,
                           {{"a", login("bob")},
                            {"a", echo},
                            {"a", login("bob", "b1")},
                            {"a", echo},
                            {"a", login("bob", "wrong")},
                            {"a", echo},
                            {"a", user("<BOOKMARKS_SEND/>")},
                            {"a", login("nobody", "x")},
                            {"b", user("<BOOKMARKS_SEND/><LOGIN Name=\"bob\" Password=\"b1\"/>")},
                            {"b", login("bob", "b1")},
                            {"b", user("<LISTUSERS/>")},
                            {"b", user("<NOACTION/>")},
                            {"b", "<QUERY Type=\"USER\"/>"}});
    EXPECT_TRUE(has(lines[0], error("Login Failed"))) << lines[0];
    EXPECT_TRUE(has(lines[1], error("Not authorized for query"))) << lines[1];
    EXPECT_TRUE(has(lines[2], done) && has(lines[2], "\"root\": \"RESPONSE\"")) << lines[2];
    EXPECT_FALSE(has(lines[2], "SessionId")) << lines[2];
    EXPECT_TRUE(has(lines[3], "ECHOED")) << lines[3];
    EXPECT_TRUE(has(lines[4], error("Login Failed"))) << lines[4];
    EXPECT_TRUE(has(lines[5], error("Not authorized for query"))) << lines[5];
    EXPECT_TRUE(has(lines[6], error("Not authorized for query"))) << lines[6];
    EXPECT_TRUE(has(lines[7], error("Login Failed"))) << lines[7];
    EXPECT_TRUE(has(lines[8], error("Not authorized for query"))) << lines[8];
    EXPECT_TRUE(has(lines[9], done)) << lines[9];
    EXPECT_TRUE(has(lines[10], error("List users functionality not supported"))) << lines[10];
    EXPECT_TRUE(has(lines[11], error("Unrecognised or unauthorised USER request"))) << lines[11];
    EXPECT_TRUE(has(lines[12], error("No action requested in query"))) << lines[12];
    // bob's password was kept in clear: reading the file replaced it by its hash.
    const std::string written = tvtest::readText(dir.file("users"));
    // (The hash itself is random text that may hold "b1" by chance.)
    EXPECT_EQ(written.find("(Password b1)"), std::string::npos) << written;
    EXPECT_NE(written.find("$6$"), std::string::npos);
}

TEST(UserQuery, OnlyAdministratorsEditOthersOrSetTypesAndConfigurationNames) {
    tvtest::ScratchDir dir;
    dir.write("users", usersFile);
    Served served(dir, " (PASSWORD)");
    const auto lines = run(served, dir,
                           {{"bob", login("bob", "b1")},
                            {"bob", user("<UPDATE UserType=\"admin\"/>")},
                            {"bob", user("<UPDATE CONFIG=\"x\"/>")},
                            {"bob", user("<UPDATE ConfigFile=\"users\" Password=\"b1\"/>")},
                            {"bob", user("<UPDATE Name=\"anna\" Password=\"mine\"/>")},
                            {"bob", user("<UPDATE Password=\"b2\"/>")},
                            {"new", login("bob", "b2")},
                            {"old", login("bob", "b1")},
                            {"anna", login("anna", "a1")},
                            {"anna", user("<INSERT Name=\"carol\" Password=\"c\"/>")},
                            {"carol", login("carol", "c")},
                            {"bob", user("<DELETE Name=\"carol\"/>")},
                            {"bob", user("<INSERT Name=\"eve\"/>")},
                            {"anna", user("<INSERT Name=\"carol\"/>")},
                            {"anna", user("<UPDATE Name=\"carol\" Password=\"c2\" UserType=\"admin\"/><DELETE Name=\"carol\"/>")},
                            {"carol2", login("carol", "c2")},
                            {"carol2", user("<DELETE Name=\"bob\"/>")}});
    for (int i : {1, 2, 3, 4, 11, 12})
        EXPECT_TRUE(has(lines[i], error("Unrecognised or unauthorised USER request"))) << i << lines[i];
    for (int i : {0, 5, 6, 8, 9, 10, 14, 15, 16}) EXPECT_TRUE(has(lines[i], done)) << i << lines[i];
    EXPECT_TRUE(has(lines[7], error("Login Failed"))) << lines[7];
    EXPECT_TRUE(has(lines[13], error("Creation failure.  User already exists: carol"))) << lines[13];
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    UserRepository& r = *served.user->repository();
    EXPECT_EQ(tvtest::messageOf([&] { r.getUser(context, "bob"); }), "User not found: bob");
    EXPECT_TRUE(r.getUser(context, "carol").adminUser());
    // Stored passwords are hashes; none of the clear texts sent is in the file.
    const std::string written = tvtest::readText(dir.file("users"));
    // (Each is looked for as its entry: a random hash may hold the letters.)
    for (const char* clear : {"c", "c2", "b2", "mine"})
        EXPECT_EQ(written.find(std::string("(Password ") + clear + ")"), std::string::npos) << clear;
}

TEST(UserQuery, BookmarksComeBackAsTheirWholeTextAndNamesStayInTheDirectory) {
    tvtest::ScratchDir dir;
    dir.write("users", usersFile);
    Served served(dir, " (PASSWORD)");
    const std::string text = "  <b/> & \"x\"\n\tend ";
    const auto lines = run(served, dir,
                           {{"bob", login("bob", "b1")},
                            {"bob", user("<BOOKMARKS_REPLACE><![CDATA[<b/>]]></BOOKMARKS_REPLACE>")},
                            {"bob", user("<BOOKMARKS_SEND/>")},
                            {"anna", login("anna", "a1")},
                            {"anna", user("<BOOKMARKS_SEND User=\"bob\"/>")},
                            {"anna", user("<BOOKMARKS_SEND User=\"../../etc/passwd\"/>")},
                            {"anna", user("<BOOKMARKS_REPLACE/>")},
                            {"anna", user("<BOOKMARKS_REPLACE><![CDATA[" + text + "]]></BOOKMARKS_REPLACE>")},
                            {"anna", user("<BOOKMARKS_SEND/>")},
                            {"anna", user("<BOOKMARKS_OTHER/>")}});
    EXPECT_TRUE(has(lines[1], done)) << lines[1];
    EXPECT_TRUE(has(lines[2], "\"bookmarks\": \"<b/>\"")) << lines[2];
    EXPECT_TRUE(has(lines[4], "\"bookmarks\": \"<b/>\"")) << lines[4];
    EXPECT_TRUE(has(lines[5], error("Invalid user configuration name: ../../etc/passwd"))) << lines[5];
    EXPECT_TRUE(has(lines[6], error("Bookmark writing - no valid CDATA section"))) << lines[6];
    EXPECT_TRUE(has(lines[8], "\"bookmarks\": \"  <b/> & \\\"x\\\"\\n\\tend \"")) << lines[8];
    EXPECT_FALSE(has(lines[9], "bookmarks\": \"")) << lines[9];
    EXPECT_EQ(tvtest::readText(dir.file("anna")), text);
}

// The user file lies in the bookmark folder: no bookmark name reaches it, by its own
// name, a path, a link or the name of its rewrite's new file.
TEST(UserQuery, NoBookmarkRequestReadsTheUserFile) {
    tvtest::ScratchDir dir;
    dir.write("users", usersFile);
    ASSERT_EQ(::symlink(dir.file("users").c_str(), dir.file("link").c_str()), 0);
    Served served(dir, " (PASSWORD)");
    const std::vector<std::string> names = {"users", dir.file("users"), dir.str() + "/./users", "link",
                                            "users.Xy12Ab"};
    std::vector<Step> steps = {{"bob", login("bob", "b1")}};
    for (const std::string& name : names) steps.push_back({"bob", user("<BOOKMARKS_SEND User=\"" + name + "\"/>")});
    const auto lines = run(served, dir, steps);
    ASSERT_TRUE(has(lines[0], done)) << lines[0];
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(has(lines[i + 1], error("Invalid user configuration name: " + names[i]))) << lines[i + 1];
        EXPECT_FALSE(has(lines[i + 1], "CLIENT")) << lines[i + 1];
    }
}

// Without passwords a client may name itself: the user file's name is no user, so it
// can neither log in under it nor replace the file; the users stand after a restart.
TEST(UserQuery, WithoutPasswordsNoClientReplacesTheUserFile) {
    tvtest::ScratchDir dir;
    dir.write("users", usersFile);
    {
        Served served(dir, "");
        const auto lines = run(served, dir,
                               {{"x", login("users")},
                                {"x", user("<BOOKMARKS_REPLACE><![CDATA[(CLIENTS (CLIENT eve (UserType admin)))]]>"
                                           "</BOOKMARKS_REPLACE>")}});
        EXPECT_TRUE(has(lines[0], error("Login Failed"))) << lines[0];
        EXPECT_TRUE(has(lines[1], error("Must be logged in to execute this query"))) << lines[1];
    }
    Served again(dir, "");
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    UserRepository& r = *again.user->repository();
    EXPECT_TRUE(r.getUser(context, "anna").adminUser());
    EXPECT_THROW(r.getUser(context, "eve"), CvException);
}

TEST(UserQuery, WithoutPasswordsALoginMakesTheUserUnderANameTheDirectoryAccepts) {
    tvtest::ScratchDir dir;
    dir.write("users", usersFile);
    Served served(dir, "");
    EXPECT_EQ(UserQueryController::passwordsRequired(), 0);
    const auto lines = run(served, dir,
                           {{"a", echo},
                            {"a", user("<BOOKMARKS_SEND/>")},
                            {"a", login("newcomer")},
                            {"a", user("<BOOKMARKS_SEND/>")},
                            {"b", login("../escape")},
                            {"b", login(".lock")},
                            {"c", "<QUERY Type=\"USER\"><LOGIN/></QUERY>"}});
    EXPECT_TRUE(has(lines[0], "ECHOED")) << lines[0];
    EXPECT_TRUE(has(lines[1], error("Must be logged in to execute this query"))) << lines[1];
    EXPECT_TRUE(has(lines[2], done)) << lines[2];
    EXPECT_TRUE(has(lines[3], "\"bookmarks\": \"\"")) << lines[3];
    EXPECT_TRUE(has(lines[4], error("Login Failed"))) << lines[4];
    EXPECT_TRUE(has(lines[5], error("Login Failed"))) << lines[5];
    EXPECT_TRUE(has(lines[6], error("Login Failed"))) << lines[6];
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    UserRepository& r = *served.user->repository();
    EXPECT_EQ(r.getUser(context, "newcomer").valueCount(), 0);
    EXPECT_THROW(r.getUser(context, "../escape"), CvException);
}

// The older form: translated by the controller, run with a context of that form.
TEST(UserQuery, TheOlderFormCannotLogInWherePasswordsAreRequiredAndGetsTextUnchanged) {
    tvtest::ScratchDir dir;
    dir.write("users", usersFile);
    dir.write("bob", "<b/> kept");
    Served served(dir, " (PASSWORD)");
    UserQueryController& controller = *served.user;
    FormFileEntry entry;
    ASSERT_EQ(entry.readFromString("(USER bob s1)"), 1);
    ASSERT_EQ(controller.willTranslateQuery(entry), 1);
    std::unique_ptr<CvXMLElement> request(controller.translateQuery(entry, 1));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getAttribute("Type"), "USER");
    EXPECT_EQ(request->getAttribute("Format"), "FFE");
    ASSERT_TRUE(request->getNamedElement("LOGIN"));
    EXPECT_EQ(request->getNamedElement("LOGIN")->getAttribute("Name"), "bob");
    FormFileEntry other;
    other.readFromString("(OTHER x)");
    EXPECT_EQ(controller.willTranslateQuery(other), 0);
    EXPECT_EQ(controller.translateQuery(other, 0), nullptr);

    DataServerContext context(served.server.get(), nullptr, DataContent::FFE, 0);
    EXPECT_EQ(tvtest::messageOf([&] { controller.doDefinedQuery(*request, context, 0); }),
              "FFE format login not valid for password protected configuration");

    // Logged in (as an XML client would have been), the older form's bookmarks are the text.
    DataServerContext logged(served.server.get(), nullptr, DataContent::XML, 0);
    std::unique_ptr<CvXMLElement> xmlLogin(CvXMLio::elementFromString(login("bob", "b1")));
    controller.doDefinedQuery(*xmlLogin, logged, 0);
    EXPECT_EQ(logged.authorized(), 1);
    logged.format(DataContent::FFE);
    FormFileEntry send;
    send.readFromString("(BOOKMARKS (SEND))");
    std::unique_ptr<CvXMLElement> bookmarks(controller.translateQuery(send, 1));
    ASSERT_TRUE(bookmarks);
    RWEString text;
    controller.doDefinedQuery(*bookmarks, logged, 0).writeToString(text);
    EXPECT_NE(text.index("<b/> kept"), RW_NPOS) << text;
    EXPECT_EQ(text.index("BOOKMARKS"), RW_NPOS) << text;
    // The stored user carries no password.
    DSUser stored;
    ASSERT_TRUE(UserQuery::getContextUser(logged, stored));
    EXPECT_EQ(stored.username(), "bob");
    EXPECT_EQ(stored.getValue("Password"), "");
    EXPECT_EQ(stored.getValue("UserType"), "user");

    // A wrong password takes the stored user away, not only the authorisation.
    logged.format(DataContent::XML);
    std::unique_ptr<CvXMLElement> wrong(CvXMLio::elementFromString(login("bob", "nope")));
    EXPECT_EQ(tvtest::messageOf([&] { controller.doDefinedQuery(*wrong, logged, 0); }), "Login Failed");
    EXPECT_EQ(logged.authorized(), 0);
    EXPECT_FALSE(UserQuery::getContextUser(logged, stored));
}

TEST(UserQuery, AClientsEntryWithoutARepositoryKindIsNotRecognised) {
    hubtest::CurrentParameters parameters("");
    FormFileEntry clients;
    clients.readFromString("(CLIENTS (DIRECTORY /tmp))");
    tvtest::CaptureStdout out;
    UserQueryController controller(clients);
    EXPECT_FALSE(controller.initialised());
    EXPECT_NE(out.text().find("Client configuration not recognised"), std::string::npos);
    FormFileEntry none;
    none.readFromString("(DATASERVER (PORT 1))");
    EXPECT_EQ(UserQueryController::addFromConfiguration(none), nullptr);
    FormFileEntry syntax;
    syntax.readFromString("(SYNTAX)");
    controller.contributeSyntax(syntax);
    ASSERT_EQ(syntax.numberOfNodes(), 1);
    EXPECT_EQ(syntax.entry(0)->name(), "CLIENTS");
}

// A second server on a directory whose lock another process holds: its USER controller
// fails to initialise, while the holder goes on.
TEST(UserQuery, ASecondServerOnALockedDirectoryHasAFailedUserController) {
    tvtest::ScratchDir dir;
    dir.write("users", usersFile);
    tvtest::PythonPeer holder(LOCK_HOLDER, {dir.file(".lock")});
    ASSERT_EQ(holder.readLine(30), "LOCKED");
    tvtest::CaptureStderr trace;
    Served served(dir, " (PASSWORD)");
    EXPECT_FALSE(served.initialised);
    EXPECT_NE(trace.text().find("Initialization failed for controller - USER"), std::string::npos) << trace.text();
    EXPECT_TRUE(holder.running());
    holder.stop();
}

TEST(UserQuery, TheContextEncryptionKeyIsStoredOnceAndReplaced) {
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    EXPECT_EQ(UserQuery::getContextEncryptionKey(context), "");
    UserQuery::setContextEncryptionKey(context, "k1");
    EXPECT_EQ(UserQuery::getContextEncryptionKey(context), "k1");
    ContextItem* first = context.findContextItem(EncryptionContextItem::staticId());
    UserQuery::setContextEncryptionKey(context, "k2");
    EXPECT_EQ(UserQuery::getContextEncryptionKey(context), "k2");
    EXPECT_EQ(context.findContextItem(EncryptionContextItem::staticId()), first);
}

TEST(UserQuery, USERQueriesAreNeverCached) {
    hubtest::CurrentParameters parameters("(USER (STRING QueryNoCache NO)) (Trace (STRING DataQuery 1))");
    tvtest::ScratchDir dir;
    dir.write("users", usersFile);
    FormFileEntry clients;
    clients.readFromString(("(CLIENTS (DIRECTORY \"" + dir.str() + "\") (IDFILE \"" + dir.file("users") + "\"))").c_str());
    UserQueryController controller(clients);
    ASSERT_TRUE(controller.initialised());
    tvtest::CaptureStderr trace;
    std::unique_ptr<CvXMLElement> request(CvXMLio::elementFromString(login("bob")));
    std::unique_ptr<DataQuery> query(controller.makeQuery(*request));
    ASSERT_TRUE(query);
    query->setValues();
    EXPECT_EQ(query->noCache(), 1);
    EXPECT_NE(trace.text().find("USER.noCache cannot be false - being reset to true"), std::string::npos) << trace.text();
}

class DbLogins : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        scriptLogin = std::make_unique<tvtest::ScriptLogin>();
        const std::string hash = hubcore::hashPassword("Secr3t-b1").str();
        const auto run = tvtest::runProgram(
            {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database(), "-c",
             "TRUNCATE cvd_ds_user; INSERT INTO cvd_ds_user VALUES ('o''brien', 'Secr3t-o1', 'admin', NULL),"
             " ('bob', '" + hash + "', 'user', NULL)"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    void TearDown() override { RWEDBManager::tidy(); }
    std::string database() const { return tvtest::TestDatabase::instance().name().data(); }
    std::string clients(const char* extra) const {
        return "(DIRECTORY \"" + dir.str() + "\")" + extra + " (DB (DATABASE \"" + database() + "\") (USER \"" +
               tvtest::envText("DBUSER").data() +
               "\") (PASSWORD \"******\") (TABLE cvd_ds_user (FIELD userid login_name)"
               " (FIELD Password password_hash) (FIELD UserType user_type) (FIELD ConfigFile config_file)))";
    }

    tvtest::ScratchDir dir;
    std::unique_ptr<tvtest::ScriptLogin> scriptLogin;
};

// Logins against the table with every trace on: a clear stored password is accepted and
// traced once as not hashed; no password, presented or stored, is in the trace.
TEST_F(DbLogins, LoginsReadTheTableAndNoPasswordReachesTheTrace) {
    tvtest::CaptureStderr trace;
    std::vector<std::string> lines;
    {
        Served served(clients(" (PASSWORD)"), "(Trace (STRING All 2) (STRING DataQueryNormalize 1))");
        ASSERT_TRUE(served.initialised);
        lines = run(served, dir,
                    {{"a", login("o'brien", "Secr3t-o1")},
                     {"a", user("<BOOKMARKS_SEND/>")},
                     {"b", login("o'brien", "Secr3t-o1")},
                     {"c", login("bob", "Secr3t-b1")},
                     {"d", login("bob", "Secr3t-wrong")},
                     {"d", login("nobody", "Secr3t-x")},
                     {"e", login("bob")}});
    }
    const std::string traced = trace.text();
    for (int i : {0, 1, 2, 3}) EXPECT_TRUE(has(lines[i], done) || has(lines[i], "bookmarks")) << i << lines[i];
    for (int i : {4, 5, 6}) EXPECT_TRUE(has(lines[i], error("Login Failed"))) << i << lines[i];
    size_t count = 0;
    for (size_t at = traced.find("is not hashed"); at != std::string::npos; at = traced.find("is not hashed", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << traced;
    EXPECT_EQ(traced.find("Secr3t"), std::string::npos) << traced;
    EXPECT_NE(traced.find("error: "), std::string::npos) << traced.substr(0, 4000);
}

// Without passwords a name the table lacks is not made: the table cannot take users.
TEST_F(DbLogins, WithoutPasswordsAnUnknownNameIsRefused) {
    Served served(clients(""), "");
    ASSERT_TRUE(served.initialised);
    const auto lines = run(served, dir, {{"a", login("nobody")}, {"b", login("bob")}});
    EXPECT_TRUE(has(lines[0], error("Login Failed"))) << lines[0];
    EXPECT_TRUE(has(lines[1], done)) << lines[1];
}

class EnvVar {
  public:
    EnvVar(const char* name, const char* value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old, _had = true;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (_had) ::setenv(_name.c_str(), _old.c_str(), 1);
        else ::unsetenv(_name.c_str());
    }

  private:
    std::string _name, _old;
    bool _had = false;
};

TEST(UserQuery, TheClientLibraryLogsInAsSystemWithThePasswordRule) {
    tvtest::ScratchDir dir;
    dir.write("users", usersFile);
    Served served(dir, " (PASSWORD)");
    tvtest::SinkCapture log;
    const std::string address = served.port() + "@127.0.0.1";
    {
        EnvVar password("CV_DS_PASSWORD", "s1");
        EnvVar file("CV_DS_PASSWORD_FILE", nullptr);
        DSConnection ds(address.c_str(), 10000, log, 1);
        EXPECT_TRUE(ds.ok());
    }
    const std::string secret = dir.write("secret", "s1\n");
    ::chmod(secret.c_str(), 0600);
    {
        EnvVar password("CV_DS_PASSWORD", nullptr);
        EnvVar file("CV_DS_PASSWORD_FILE", secret.c_str());
        RWEString read;
        ASSERT_TRUE(dataServerPassword(read));
        EXPECT_EQ(read, "s1");
        DSConnection ds(address.c_str(), 10000, log, 1);
        EXPECT_TRUE(ds.ok());
        ::chmod(secret.c_str(), 0644);
        EXPECT_EQ(tvtest::messageOf([&] { DSConnection again(address.c_str(), 10000, log, 1); }),
                  "Data server password file must be a regular file that group and others cannot read: " + secret);
        EnvVar folder("CV_DS_PASSWORD_FILE", dir.str().c_str());
        EXPECT_NE(tvtest::messageOf([&] { dataServerPassword(read); }).find(dir.str()), std::string::npos);
    }
    {
        // Neither set: no password, which this server refuses.
        EnvVar password("CV_DS_PASSWORD", nullptr);
        EnvVar file("CV_DS_PASSWORD_FILE", nullptr);
        RWEString read;
        EXPECT_FALSE(dataServerPassword(read));
        EXPECT_NE(tvtest::messageOf([&] { DSConnection ds(address.c_str(), 10000, log, 1); }).find("Login Failed"),
                  std::string::npos);
    }
}

}  // namespace
