#include "agent_integration/hook_bridge_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "file_text.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::agent_integration {
namespace {

namespace fs = std::filesystem;
using platform::fakes::TempDir;

using testing_support::slurp;

void write(const fs::path& file, std::string_view content, unsigned mode = 0755) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << content;
    ::chmod(file.c_str(), mode);
}

void set_mtime(const fs::path& file, int seconds_ago) {
    static const auto base = fs::file_time_type::clock::now();
    fs::last_write_time(file, base - std::chrono::seconds(seconds_ago));
}

// The real file system, with owners and modes overridden per path.
class OwnerOverride final : public platform::FileFactsReader {
public:
    std::map<fs::path, std::pair<unsigned, unsigned>> overrides;  // uid, mode
    Result<platform::FileFacts> facts(const fs::path& path) const override {
        auto facts = platform::system_file_facts()->facts(path);
        if (facts) {
            if (auto it = overrides.find(path); it != overrides.end()) {
                facts->owner_uid = it->second.first;
                facts->mode = it->second.second;
            }
        }
        return facts;
    }
    unsigned current_uid() const override { return platform::system_file_facts()->current_uid(); }
};

EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(HookBridgeBeside, TheExecutablesDirectory) {
    EXPECT_EQ(hook_bridge_beside("/opt/orvane/orvane").value(), fs::path("/opt/orvane/quor-hook-bridge"));
    EXPECT_EQ(hook_bridge_beside("orvane").error().message(), "current executable has no parent: orvane");
    EXPECT_EQ(hook_bridge_beside_current_exe().value().filename(), "quor-hook-bridge");
}

TEST(ResolveHookBridgeExecutable, VariableFirstThenTheFirstHitOnPath) {
    TempDir dir;
    write(dir.path() / "cmux" / "Applications" / "cmux.app" / "bin" / "quor-hook-bridge", "x");
    write(dir.path() / "b1" / "quor-hook-bridge.exe", "x");
    write(dir.path() / "b2" / "quor-hook-bridge", "x");
    write(dir.path() / "b3" / "quor-hook-bridge", "x");
    fs::create_directories(dir.path() / "b0" / "quor-hook-bridge");  // a directory is no hit
    const std::string path = (dir.path() / "cmux/Applications/cmux.app/bin").string() +
                             "::" + (dir.path() / "b0").string() + ":" + (dir.path() / "b1").string() + ":" +
                             (dir.path() / "b2").string() + ":" + (dir.path() / "b3").string();
    auto found = resolve_hook_bridge_executable(env_of({{"PATH", path}, {"QUOR_HOOK_BRIDGE_PATH", "/no/such"}}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (BridgeCandidate{"/no/such", true}));
    EXPECT_EQ(found[1], (BridgeCandidate{dir.path() / "b2" / "quor-hook-bridge", false}));
    EXPECT_TRUE(resolve_hook_bridge_executable(env_of({})).empty());
}

TEST(PathsNameSameFile, CanonicalOrComponentwise) {
    TempDir dir;
    write(dir.path() / "f", "x");
    fs::create_symlink(dir.path() / "f", dir.path() / "l");
    EXPECT_TRUE(paths_name_same_file(dir.path() / "l", dir.path() / "." / "f"));
    EXPECT_TRUE(paths_name_same_file("/no/such/a/../b", "/no/such/b"));
    EXPECT_FALSE(paths_name_same_file("/no/such/B", "/no/such/b"));
}

TEST(EnsureHookBridge, CopyDecisions) {
    TempDir dir;
    const fs::path dest = dir.path() / "app" / "quor-hook-bridge";
    const fs::path src = dir.path() / "dev" / "quor-hook-bridge";
    OwnerOverride facts;
    struct Case {
        std::string name;
        std::optional<std::string> dest_content;  // none: absent
        int dest_age;
        std::string src_content;
        int src_age;
        std::string expected;
    };
    const Case cases[] = {
        {"missing destination", std::nullopt, 0, "new", 50, "new"},
        {"sizes differ", "old-old", 10, "new", 50, "new"},
        {"same size, source newer", "old", 50, "new", 10, "new"},
        {"same size, destination newer", "old", 10, "new", 50, "old"},
        {"same size and time", "old", 30, "new", 30, "old"},
    };
    for (const auto& c : cases) {
        fs::remove(dest);
        if (c.dest_content) {
            write(dest, *c.dest_content);
            set_mtime(dest, c.dest_age);
        }
        write(src, c.src_content);
        set_mtime(src, c.src_age);
        auto ready = ensure_hook_bridge_at(dest, {{src, true}}, facts);
        ASSERT_TRUE(ready.has_value()) << c.name << ": " << ready.error().message();
        EXPECT_EQ(*ready, dest);
        EXPECT_EQ(slurp(dest), c.expected) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(dest.c_str(), &st), 0);
        if (c.expected == "new") {
            EXPECT_EQ(st.st_mode & 0777, 0755u) << c.name;
        }
    }
    // No leftovers of the temporary copy.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dest.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// A link planted at the temporary name the copy uses is refused: the file it points at keeps its
// content and mode, the installed bridge stays as it was, and the link stays a link.
TEST(EnsureHookBridge, ALinkPlantedAtTheTemporaryNameIsRefused) {
    TempDir dir;
    const fs::path dest = dir.path() / "app" / "quor-hook-bridge";
    const fs::path src = dir.path() / "dev" / "quor-hook-bridge";
    const fs::path victim = dir.path() / "victim.txt";
    OwnerOverride facts;
    write(victim, "the user's own file");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    write(dest, "old-old");
    set_mtime(dest, 50);
    write(src, "new");
    set_mtime(src, 10);
    const fs::path planted = dest.parent_path() / (".quor-hook-bridge.tmp-" + std::to_string(::getpid()));
    fs::create_symlink(victim, planted);

    auto ready = ensure_hook_bridge_at(dest, {{src, true}}, facts);
    ASSERT_FALSE(ready.has_value());
    EXPECT_NE(ready.error().message().find("is taken"), std::string::npos) << ready.error().message();
    EXPECT_EQ(slurp(victim), "the user's own file");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(dest), "old-old");
    EXPECT_TRUE(fs::is_symlink(planted));
    // Nothing else was left beside the bridge.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dest.parent_path())) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST(EnsureHookBridge, TheDestinationItselfAndUntrustedCandidatesAreSkipped) {
    TempDir dir;
    const fs::path dest = dir.path() / "app" / "quor-hook-bridge";
    const fs::path foreign = dir.path() / "foreign" / "quor-hook-bridge";
    const fs::path shared = dir.path() / "shared" / "quor-hook-bridge";
    const fs::path rooted = dir.path() / "root" / "quor-hook-bridge";
    write(dest, "installed");
    write(foreign, "foreign!!");
    write(shared, "shared!!!");
    write(rooted, "root-owned");
    set_mtime(dest, 100);
    OwnerOverride facts;
    facts.overrides[foreign] = {facts.current_uid() + 1, 0755};
    facts.overrides[shared] = {facts.current_uid(), 0775};
    facts.overrides[rooted] = {0, 0755};

    // The variable naming the installed copy by another spelling counts as the same file.
    auto kept = ensure_hook_bridge_at(
        dest, {{dir.path() / "app" / "." / "quor-hook-bridge", true}, {foreign, false}, {shared, false}}, facts);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(slurp(dest), "installed");

    auto from_root = ensure_hook_bridge_at(dest, {{foreign, true}, {rooted, false}}, facts);
    ASSERT_TRUE(from_root.has_value());
    EXPECT_EQ(slurp(dest), "root-owned");
}

TEST(EnsureHookBridge, NothingAnywhereFailsWithTheReinstallText) {
    TempDir dir;
    OwnerOverride facts;
    auto missing = ensure_hook_bridge_at(dir.path() / "quor-hook-bridge", {{dir.path() / "nope", true}}, facts);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(),
              "quor-hook-bridge not found next to the app executable. Reinstall Orvane or rebuild the app bundle "
              "with quor-hook-bridge included.");
}

}  // namespace
}  // namespace orvane::agent_integration
