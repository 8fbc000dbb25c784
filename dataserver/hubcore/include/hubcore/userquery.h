// The USER query type: logging a connection in, the bookmarks of the logged-in user and
// the administration of users. UserQueryController serves "USER" over the repository
// that the server's CLIENTS entry names (IDFILE: a user file; else DB: a table); each
// request makes one UserQuery, which carries out the request's first action (LOGIN,
// LISTUSERS, BOOKMARKS_SEND, BOOKMARKS_REPLACE, INSERT, DELETE, UPDATE).
//
// A login holds for the connection: the user (without its password) as the context item
// "DSUser" and the context's authorisation flag. A failed login leaves neither.
#pragma once

#include <memory>

#include "hubcore/dataquery.h"
#include "hubcore/dsuser.h"
#include "hubcore/querycontroller.h"

class UserQueryController : public QueryController {
  public:
    // The CLIENTS entry: sets the process-wide passwords flag (a PASSWORD sub-entry) and
    // makes the repository; the controller counts as initialised when it is valid.
    explicit UserQueryController(FormFileEntry& clients);
    ~UserQueryController() override;

    // The USER controller of a server configuration, added to the controller manager,
    // when the configuration has a CLIENTS entry; null (nothing added) otherwise.
    static UserQueryController* addFromConfiguration(FormFileEntry& configuration);

    static int passwordsRequired();

    void contributeSyntax(FormFileEntry& syntax) override;
    // LOGIN is accepted on a connection that is not authorised; everything else takes
    // the base's check.
    int willAcceptQuery(CvXMLElement& request, DataServerContext& context) override;
    // "USER" or "BOOKMARKS".
    int willTranslateQuery(FormFileEntry& entry) override;
    CvXMLElement* translateQuery(FormFileEntry& entry, int formatFlag) override;
    // A bookmark replacement carries its entries over as text.
    bool translationWritesText(FormFileEntry& entry) override;
    void initializeConfig() override;
    DataQuery* newQuery() override;

    UserRepository* repository() const { return _repository.get(); }

  private:
    std::unique_ptr<UserRepository> _repository;
};

class UserQuery : public DataQuery {
  public:
    static const char* const QueryType;  // "USER"

    explicit UserQuery(UserRepository& repository);
    UserQuery(const UserQuery& other);
    ~UserQuery() override;

    void setValues() override;
    int run(DataServerContext& context) override;
    DataQuery* copy() const override;

    virtual int execute(DataServerContext& context, CvXMLElement& action);
    virtual int executeBookmark(DataServerContext& context, DSUser& user, CvXMLElement& action);
    virtual void executeLogin(DataServerContext& context, CvXMLElement& login);
    virtual void executeListUsers(DataServerContext& context);
    virtual void getUserId(DataServerContext& context, CvXMLElement& login);
    // Checks the login's Password against the found user's stored one; CvException
    // "Password authentication failed." when it does not match.
    virtual void authenticatePassword(DataServerContext& context, CvXMLElement& login, const DSUser& user);
    virtual void successMessage(DataServerContext& context);

    // A copy of the logged-in user of the context; false when there is none.
    static bool getContextUser(DataServerContext& context, DSUser& user);
    // Stores the user, without its password, as the context's "DSUser" item.
    static void setContextUser(DataServerContext& context, const DSUser& user);
    // Takes the stored user away: the context then admits only logins.
    static void clearContextUser(DataServerContext& context);
    // The connection's key text (its "EncryptionContextItem"): set stores a new item or
    // replaces the stored item's key; get answers the empty text without an item.
    static void setContextEncryptionKey(DataServerContext& context, const RWEString& key);
    static RWEString getContextEncryptionKey(DataServerContext& context);
    static int passwordsRequired();

  private:
    UserRepository& _repository;
};
