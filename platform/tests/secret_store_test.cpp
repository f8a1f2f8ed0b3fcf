// The Secret Service backend against a real gnome-keyring on a private session bus, and against
// a bus where no service can be activated. CTest runs these through tests/with_secret_service.sh;
// run directly, they are skipped.
#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/environment.hpp"
#include "platform/testing/changed_variable.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "platform/testing/silent_peer.hpp"

namespace orvane::platform {
namespace {

std::string bus_mode() { return env_var("ORVANE_TEST_SECRET_BUS").value_or(""); }

// What secret-tool, the desktop's own client, finds under the key.
std::string lookup_with_secret_tool(const std::string& key) {
    const std::string command = "secret-tool lookup target '" + key + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST(SecretStoreKeyring, SavesReadsReplacesAndDeletes) {
    if (bus_mode() != "keyring") GTEST_SKIP() << "needs the private keyring bus";
    auto store = make_secret_store();
    const std::string key = "llm-profile:test-" + std::to_string(::getpid());

    auto missing = store->read_secret(key);
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_EQ(*missing, std::nullopt);

    ASSERT_TRUE(store->save_secret(key, "sk-first"));
    EXPECT_EQ(lookup_with_secret_tool(key), "sk-first");
    ASSERT_TRUE(store->save_secret(key, "sk-second \xE5\xAF\x86"));
    auto read = store->read_secret(key);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, std::optional<std::string>("sk-second \xE5\xAF\x86"));

    auto removed = store->delete_secret(key);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_EQ(lookup_with_secret_tool(key), "");
    auto again = store->delete_secret(key);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

TEST(SecretStoreNoService, EveryCallFailsWithTheUnavailableText) {
    if (bus_mode() != "none") GTEST_SKIP() << "needs a bus without a Secret Service";
    auto store = make_secret_store();
    auto saved = store->save_secret("llm-profile:openai", "sk-never-anywhere");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with(kSecretStoreUnavailable)) << saved.error().message();
    EXPECT_EQ(saved.error().message().find("sk-never-anywhere"), std::string::npos);
    EXPECT_FALSE(store->read_secret("llm-profile:openai"));
    EXPECT_FALSE(store->delete_secret("llm-profile:openai"));
}

TEST(MemorySecretStore, BehavesLikeTheServiceAndCanBeSwitchedOff) {
    fakes::MemorySecretStore store;
    ASSERT_TRUE(store.save_secret("a", "1"));
    EXPECT_EQ(*store.read_secret("a"), std::optional<std::string>("1"));
    EXPECT_TRUE(*store.delete_secret("a"));
    EXPECT_FALSE(*store.delete_secret("a"));
    store.set_available(false);
    auto saved = store.save_secret("a", "2");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with(kSecretStoreUnavailable));
    EXPECT_TRUE(store.secrets().empty());
}

bool says_silent(const Error& error) {
    return error.message().starts_with(std::string(kSecretStoreUnavailable) + std::string(kSecretStoreSilent));
}

// A call past the bound fails with the text; the calls after it, while it still waits, fail at once
// without reaching the service; once it has answered, calls reach the service again.
TEST(BoundedSecretStore, ACallPastTheBoundFailsAndTheNextFailAtOnceUntilTheServiceAnswers) {
    auto stalled = std::make_shared<fakes::StalledSecretStore>();
    auto store = make_bounded_secret_store(stalled, std::chrono::milliseconds(50));
    auto first = store->read_secret("a");
    ASSERT_FALSE(first);
    EXPECT_TRUE(says_silent(first.error())) << first.error().message();
    auto saved = store->save_secret("b", "sk-never-anywhere");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(says_silent(saved.error()));
    EXPECT_FALSE(store->delete_secret("c"));
    EXPECT_EQ(stalled->calls(), 1);

    stalled->let_go();
    EXPECT_TRUE(testing_support::eventually([&] { return store->read_secret("a").has_value(); }));
    EXPECT_EQ(*store->read_secret("a"), std::optional<std::string>("sk-late"));
}

// The real Secret Service client on a bus that accepts and never answers: the call ends at the bound.
TEST(BoundedSecretStore, TheSecretServiceOnABusThatNeverAnswersFailsAtTheBound) {
    fakes::SilentPeer peer;
    ASSERT_TRUE(peer.ok());
    const fakes::ChangedVariable bus("DBUS_SESSION_BUS_ADDRESS", peer.bus_address());
    auto store = make_bounded_secret_store(make_secret_store(), std::chrono::milliseconds(300));
    auto read = store->read_secret("llm-profile:openai");
    ASSERT_FALSE(read);
    EXPECT_TRUE(says_silent(read.error())) << read.error().message();
    EXPECT_EQ(peer.hung_up(), 0u) << "the call waited for the bus's own time-out";
}

}  // namespace
}  // namespace orvane::platform
