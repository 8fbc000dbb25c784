// ADMIN queries in the process: SETVAR only for an administrator's connection, the event
// connection kept on the context, and the informers in their order without absent ones.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domtree/xmlio.h"
#include "hubcore/adminquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/dsuser.h"
#include "hubtest.h"
#include "kitext/exception.h"
#include "statusinfo/queryinformers.h"
#include "statusinfo/serverinformers.h"
#include "tracelog/namedvar.h"

namespace {

std::unique_ptr<CvXMLElement> parse(const std::string& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(text, &error));
    EXPECT_TRUE(e) << error;
    return e;
}

struct Admin {
    hubtest::CurrentParameters parameters{""};
    DataServer server;
    DataServerContext context{&server, nullptr, DataContent::XML, 1};

    int run(const std::string& request) {
        AdminQuery q(server);
        auto e = parse(request);
        q.readEntry(*e);
        q.data(CacheData("admin", CacheData::Executing, 0, nullptr));
        return q.run(context);
    }
};

TEST(AdminQuery, SetvarOnlyForAnAdministrator) {
    Admin a;
    const char* request =
        "<QUERY Type=\"ADMIN\"><SETVAR Name=\"AdminProbe.Value\" Value=\"42\"/></QUERY>";
    EXPECT_THROW(
        {
            try {
                a.run(request);
            } catch (const CvException& e) {
                EXPECT_STREQ(e.why(), "SETVAR needs an administrator");
                throw;
            }
        },
        CvException);
    EXPECT_FALSE(CvGlobalNamedVariable::create("AdminProbe.Value").hasValue());
    auto* plain = new DSUser("plain");
    a.context.addContextItem(plain);
    EXPECT_THROW(a.run(request), CvException);
    EXPECT_FALSE(CvGlobalNamedVariable::create("AdminProbe.Value").hasValue());
    plain->setValue("UserType", "Admin");
    a.run(request);
    EXPECT_EQ(CvGlobalNamedVariable::create("AdminProbe.Value").intValue(), 42);
}

TEST(AdminQuery, EventConnectionIsKeptAndReplaced) {
    Admin a;
    a.run("<QUERY Type=\"ADMIN\"><SET_EVENT_CONNECTION Id=\"7\"/></QUERY>");
    auto* item =
        dynamic_cast<ContextDataItem<RWEString>*>(a.context.findContextItem("EventOutputId"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value, "7");
    a.run("<QUERY Type=\"ADMIN\"><SET_EVENT_CONNECTION/></QUERY>");
    EXPECT_EQ(item->value, "");
}

TEST(AdminQuery, InformersInOrderWithoutAbsentOnes) {
    Admin a;
    AdminQuery q(a.server);
    // No event server here: its informer is left out instead of being called.
    ASSERT_EQ(q.informers().size(), 4u);
    EXPECT_EQ(q.informers()[0], a.server.getDataServerInformer());
    EXPECT_EQ(q.informers()[1], a.server.getCacheInformer());
    EXPECT_EQ(q.informers()[2], a.server.getCacheItemInformer());
    EXPECT_EQ(q.informers()[3], a.server.getTraceInformer());
    EXPECT_TRUE(q.noCache());
    auto e = parse("<QUERY Type=\"ADMIN\"><CLASS Name=\"Nope\"/></QUERY>");
    q.readEntry(*e);
    EXPECT_THROW(q.run(a.context), CvException);
}

}  // namespace
