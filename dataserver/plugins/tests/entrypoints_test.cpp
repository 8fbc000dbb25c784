// The plug-in entry points of the query plug-ins: loaded through the plug-in loader, and
// called directly on a table of the test's own.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>

#include "hubcore/querycontroller.h"
#include "kitext/resizehash.h"
#include "plugload/plugin.h"
#include "plugload/pluginentry.h"
#include "plugload/somanager.h"
#include "testing/program.h"

namespace {

const char* const kKeys[] = {"dictplug", "trgplug", "udrplug"};
const char* const kTypes[] = {"DD", "TRG", "UDR"};

TEST(PluginEntryPoints, TheLoaderGivesCreatorsOfFreshControllers) {
    tvtest::EnvVar folder("CV_PLUGIN_DIR", PLUGIN_DIR);
    for (int i = 0; i < 3; ++i) {
        SOCreator* creator = SOManager::instance().creator(kKeys[i]);
        ASSERT_NE(creator, nullptr) << kKeys[i];
        // Loaded once: the same creator again.
        EXPECT_EQ(SOManager::instance().creator(kKeys[i]), creator);
        std::unique_ptr<QueryController> first(static_cast<QueryController*>(creator->create()));
        std::unique_ptr<QueryController> second(static_cast<QueryController*>(creator->create()));
        ASSERT_TRUE(first && second);
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(first->type(), kTypes[i]);
        EXPECT_TRUE(first->needServiceProvider());
    }
    SOManager::instanceCleanup();
}

// A creator of another plug-in under the same key, which unregistry leaves alone.
class ForeignCreator : public SOCreator {
  public:
    void* create() override { return nullptr; }
};

struct Module {
    explicit Module(const std::string& key) {
        handle = ::dlopen((std::string(PLUGIN_DIR) + "/" + key + ".so.1").c_str(), RTLD_NOW);
        EXPECT_NE(handle, nullptr) << ::dlerror();
        if (!handle) return;
        registry = reinterpret_cast<SORegistryFunction>(::dlsym(handle, "registry"));
        unregistry = reinterpret_cast<SORegistryFunction>(::dlsym(handle, "unregistry"));
    }
    ~Module() {
        if (handle) ::dlclose(handle);
    }
    void* handle = nullptr;
    SORegistryFunction registry = nullptr;
    SORegistryFunction unregistry = nullptr;
};

TEST(PluginEntryPoints, RegistryAndUnregistryTouchOnlyTheirOwnKeyExactly) {
    for (const char* key : kKeys) {
        Module module(key);
        ASSERT_TRUE(module.registry && module.unregistry) << key;
        RWEResizeHashTable table(16, 1);
        EXPECT_EQ(module.unregistry(&table), 1);  // nothing there yet
        EXPECT_EQ(module.registry(&table), 1);
        MapEntry* entry = getMapEntry(key, table);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->creator(), nullptr);
        std::string upper(key);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(getMapEntry(upper.c_str(), table), nullptr);
        table.insert(new MapEntry(key, new ForeignCreator()));
        EXPECT_EQ(module.unregistry(&table), 1);
        MapEntry* left = getMapEntry(key, table);
        ASSERT_NE(left, nullptr);
        EXPECT_NE(dynamic_cast<ForeignCreator*>(left->creator()), nullptr);
        table.removeAndDestroy(left);
        EXPECT_EQ(getMapEntry(key, table), nullptr);
        EXPECT_EQ(module.unregistry(&table), 1);
        EXPECT_EQ(table.entries(), 0u);
    }
}

// A product whose constructor throws: create() passes the exception on and frees it
// (AddressSanitizer reports a leak otherwise).
struct Refusing {
    Refusing() : _held(new int(1)) { throw std::runtime_error("refused"); }
    std::unique_ptr<int> _held;
};

TEST(PluginEntryPoints, AThrowingConstructorInsideCreateLeaksNothing) {
    PluginCreator<Refusing, Refusing> creator;
    EXPECT_THROW(creator.create(), std::runtime_error);
    RWEResizeHashTable table(16, 1);
    using Creator = PluginCreator<Refusing, Refusing>;
    EXPECT_EQ(plugentry::registerCreator<Creator>(nullptr, "x"), 0);
    EXPECT_EQ(plugentry::registerCreator<Creator>(&table, "x"), 1);
    EXPECT_EQ(plugentry::unregisterCreator<Creator>(&table, "x"), 1);
    EXPECT_EQ(table.entries(), 0u);
}

}  // namespace
