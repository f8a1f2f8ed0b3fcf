/*
 * Exercises the running parts of polishing: filling the configuration with stored templates, the
 * voice session's wait and context preparation, the request sent to the model, and the activity
 * log. Hydration reads the template table through a pool and adds its rows to PolishConfigState,
 * the shared configuration. One caller fills while others wait, a failed fill can be tried again,
 * and a voice session waits for it up to a bound. The voice and request tests build PolishRunDeps
 * by hand and set the callbacks they depend on.
 */
#include "polish/polish_program.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "../settings_store/log_capture.hpp"
#include "database/app_db.hpp"
#include "delivery/profiles.hpp"
#include "app_core/startup_services.hpp"
#include "platform/testing/fakes.hpp"
#include "polish/polish_store.hpp"
#include "llm/llm_config.hpp"
#include "llm/llm_selection.hpp"
#include "polish_test_support.hpp"

namespace orvane::polish {
namespace {

using namespace std::chrono_literals;

class PolishHydrationTest : public ::testing::Test {
protected:
    // No database is registered here. A test calls manage_db with its own root first, which lets
    // one of them pass a path that cannot work; tests that bring their own pool do without it.
    PolishHydrationTest() {
        registry.manage_new<PolishConfigState>();
        registry.manage_new<PolishTemplateHydration>();
        registry.manage_new<app::StartupServiceRegistry>();
    }
    void manage_db(std::filesystem::path root) {
        registry.manage_new<database::AppDbPoolState>(std::make_shared<platform::fakes::FakeAppDirectories>(root));
    }
    std::filesystem::path db_file() const { return dir.path() / "config" / "dorvik.db"; }
    std::vector<std::string> template_ids() const {
        std::vector<std::string> ids;
        for (const auto& t : registry.get<PolishConfigState>()->get().templates) ids.push_back(t.id);
        return ids;
    }
    std::optional<app::StartupServiceRecord> service() const {
        return registry.get<app::StartupServiceRegistry>()->find(kPolishTemplatesService);
    }

    // The service once it has left pending (bounded by a generous deadline).
    void settled_service() const {
        // Polls every 5 ms and gives up at the deadline without failing, so a caller must check
        // the status itself. A service that is not registered ends the loop at once.
        const auto until = std::chrono::steady_clock::now() + testing::kEventually;
        while (service() && service()->status == app::StartupServiceStatus::pending &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
    }

    // Members are destroyed in reverse order: the registry goes before the directory that holds
    // its database, and the runtime goes last.
    Runtime runtime{{.workers = 2, .blocking_threads = 2}};
    platform::fakes::TempDir dir;
    StateRegistry registry;
};

TEST_F(PolishHydrationTest, FirstUseCreatesTheTablesAndKeepsTheBuiltIns) {
    manage_db(dir.path());
    auto hydrated = testing::run_blocking(runtime, ensure_polish_templates_hydrated(registry, runtime));
    ASSERT_TRUE(hydrated) << hydrated.error().message();
    EXPECT_TRUE(std::filesystem::exists(db_file()));
    EXPECT_EQ(template_ids(),
              (std::vector<std::string>{"voice_input_cleanup", "translate", "vibe_coding", "professional", "casual"}));
}

TEST_F(PolishHydrationTest, StoredRowsFollowTheBuiltInsInTableOrder) {
    manage_db(dir.path());
    {
        // The inner scope lets go of the connection before hydration asks for the database.
        auto pool = testing::run_blocking(runtime, database::open_app_db_pool(registry, runtime));
        ASSERT_TRUE(pool);
        auto db = (*pool)->acquire();
        ASSERT_TRUE(db);
        ASSERT_TRUE(ensure_polish_template_schema(**db));
        // The rows are inserted as b, a, translate with sort orders 2, 1, 0, so the expected a
        // before b cannot come from insertion order. The stored translate has a built-in id and is
        // left out, giving 5 + 2 = 7 templates.
        ASSERT_TRUE(
            (*db)->exec("INSERT INTO polish_templates (id, name, prompt, sort_order) VALUES "
                        "('b', 'B', 'p', 2), ('a', 'A', 'p', 1), ('translate', 'T', 'p', 0)"));
    }
    ASSERT_TRUE(testing::run_blocking(runtime, ensure_polish_templates_hydrated(registry, runtime)));
    auto ids = template_ids();
    ASSERT_EQ(ids.size(), 7u);
    EXPECT_EQ(ids[5], "a");
    EXPECT_EQ(ids[6], "b");
    // The insert names no icon, so the row takes the default for an id without an icon of its own.
    EXPECT_EQ(registry.get<PolishConfigState>()->get().templates[5].icon, "wand");
}

TEST_F(PolishHydrationTest, ConcurrentCallersWaitForOneFiller) {
    // hydrate_polish_templates blocks its caller and is given its state directly, so plain threads
    // and local objects are enough here and the registry stays out of it.
    PolishConfigState state;
    PolishTemplateHydration hydration;
    std::atomic<int> opens{0};
    std::promise<void> release;
    auto released = release.get_future().share();
    // Calls to the source are counted and held until the release, which keeps the first caller
    // inside the fill while others can come in. A count above 1 would mean that more than one
    // caller had filled.
    PoolSource pool = [&, released]() -> Result<std::shared_ptr<database::DbPool>> {
        ++opens;
        released.wait();
        return database::DbPool::connect(dir.path() / "t.db");
    };
    std::vector<std::thread> callers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            if (hydrate_polish_templates(state, hydration, pool)) ++ok;
        });
    while (opens.load() == 0) std::this_thread::yield();
    // The release comes after a caller has entered the source. A caller that arrives later still
    // counts as a success: it finds the fill done and returns without opening anything.
    release.set_value();
    for (auto& t : callers) t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(opens.load(), 1);
}

TEST_F(PolishHydrationTest, AnAbandonedOrFailedFillLeavesItEmptyForTheNextCaller) {
    PolishConfigState state;
    PolishTemplateHydration hydration;
    int calls = 0;
    // The first call throws and the second returns an error. Neither marks the hydration as done,
    // so the third call fills it; the fourth finds it filled and does not reach the source, which
    // leaves calls at 3.
    PoolSource pool = [&]() -> Result<std::shared_ptr<database::DbPool>> {
        ++calls;
        if (calls == 1) throw std::runtime_error("filler went away");
        if (calls == 2) return fail("connect sqlite db: unavailable");
        return database::DbPool::connect(dir.path() / "t.db");
    };
    EXPECT_THROW((void)hydrate_polish_templates(state, hydration, pool), std::runtime_error);
    auto failed = hydrate_polish_templates(state, hydration, pool);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "connect sqlite db: unavailable");
    EXPECT_TRUE(hydrate_polish_templates(state, hydration, pool));
    EXPECT_TRUE(hydrate_polish_templates(state, hydration, pool));
    EXPECT_EQ(calls, 3);  // filled once, then kept
}

TEST_F(PolishHydrationTest, TheStartupServiceEndsReady) {
    manage_db(dir.path());
    // The fill runs in the background and reports through the service registry, so the test has to
    // wait for the status to leave pending before it looks.
    start_polish_template_hydration(registry, runtime);
    settled_service();
    ASSERT_TRUE(service());
    EXPECT_EQ(service()->status, app::StartupServiceStatus::ready);
    EXPECT_EQ(service()->label, "Polish Templates");
}

TEST_F(PolishHydrationTest, AnUnopenableDatabaseFailsTheServiceWithItsText) {
    // A regular file serves as the root, so no config directory can be created under it and
    // opening the database fails.
    std::ofstream(dir.path() / "file") << "x";
    manage_db(dir.path() / "file");
    start_polish_template_hydration(registry, runtime);
    settled_service();
    ASSERT_TRUE(service());
    EXPECT_EQ(service()->status, app::StartupServiceStatus::failed);
    ASSERT_TRUE(service()->message);
    EXPECT_FALSE(service()->message->empty());
    // A polish run now fails with the same text, before any event.
    auto again = testing::run_blocking(runtime, ensure_polish_templates_hydrated(registry, runtime));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), *service()->message);
}

}  // namespace
}  // namespace orvane::polish

namespace orvane::polish {
namespace {

// A voice polish session's start waits for the template hydration: a slow filler is waited for,
// a filler that never ends only up to the wait's bound.
TEST(VoicePolishTemplateWait, ASlowFillerIsWaitedForAndAStuckOneOnlyUpToTheBound) {
    Runtime runtime{{.workers = 2, .blocking_threads = 1}};
    // bound is how long the voice session may wait. The slow filler sleeps 100 ms and gets a
    // generous bound; the stuck one does not end by itself, so its 50 ms run out and the custom
    // template is still missing.
    struct Row {
        const char* name;
        bool filler_finishes;
        std::chrono::milliseconds bound;
        bool custom_template_seen;
    } rows[] = {
        {"slow filler", true, std::chrono::milliseconds(testing::kEventually), true},
        {"stuck filler", false, 50ms, false},
    };
    for (const auto& row : rows) {
        auto config = std::make_shared<PolishConfigState>();
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        PolishRunDeps deps;
        deps.polish_config = [config] { return config->get(); };
        // The filler takes its time on the blocking pool, then adds the stored template.
        deps.ensure_hydrated = [config, released, &runtime, finishes = row.filler_finishes] {
            // co_spawn puts the filler on the blocking pool, where sleeping or waiting does not
            // hold up the executor the session itself runs on.
            return asio::co_spawn(
                runtime.blocking_executor(),
                [config, released, finishes]() -> asio::awaitable<Result<void>> {
                    if (finishes)
                        std::this_thread::sleep_for(100ms);
                    else
                        released.wait();
                    // The filler works on a copy of the configuration and puts it back whole, so
                    // the custom template appears in one step.
                    PolishConfig stored = config->get();
                    stored.templates.push_back(PolishTemplate{.id = "custom", .name = "Custom", .prompt = "{{input}}"});
                    config->set(std::move(stored));
                    co_return Result<void>{};
                },
                asio::use_awaitable);
        };
        VoicePolish voice(std::move(deps), runtime.executor(), runtime.blocking_executor());
        voice.set_template_wait_ForTest(row.bound);
        testing::run_blocking(runtime, voice.wait_for_templates());
        auto custom = testing::run_blocking(
            runtime, voice.prepare_polish_context(voice_input::PolishRequest{.template_id = "custom"}));
        EXPECT_EQ(custom.has_value(), row.custom_template_seen) << row.name;
        if (!row.custom_template_seen) {
            EXPECT_EQ(custom.error(), kTemplateNotFound) << row.name;
            // The built-in templates still serve the session.
            EXPECT_TRUE(testing::run_blocking(
                runtime, voice.prepare_polish_context(voice_input::PolishRequest{.template_id = "vibe_coding"})))
                << row.name;
        }
        // Lets the stuck filler go on and frees the one blocking thread; in the slow row nothing
        // waits for it.
        release->set_value();
    }
}

// The trace mark a polish session records when its context is prepared carries the session's own
// context summary: every member, absent values as "" or 0.
TEST(VoicePolishTrace, ThePreparedContextCarriesTheSessionSummary) {
    Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    // Empty dependencies are allowed: without a configuration callback the built-in templates are
    // still found, and without neighbours the context is prepared with nothing from them.
    VoicePolish voice(PolishRunDeps{}, runtime.executor(), runtime.blocking_executor());
    auto prepared = testing::run_blocking(runtime, voice.prepare_polish_context(voice_input::PolishRequest{
                                                       .template_id = "vibe_coding", .target_language = "en"}));
    ASSERT_TRUE(prepared) << prepared.error();
    const auto summary = nlohmann::json::parse(prepared->summary_json);
    std::vector<std::string> keys;
    // nlohmann::json iterates object keys in sorted order, so the expected list is alphabetical
    // whatever order the summary was written in.
    for (const auto& [key, value] : summary.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"deliveryProfileId", "focusedApp", "hasSelectedText", "hotwordCount",
                                              "memoryChars", "polishScenarioId", "targetLanguage", "templateId",
                                              "templateName"}));
    EXPECT_EQ(summary["templateId"], "vibe_coding");
    EXPECT_EQ(summary["templateName"], prepared->template_name);
    EXPECT_EQ(summary["targetLanguage"], "en");
    EXPECT_EQ(summary["memoryChars"], 0);
    EXPECT_EQ(summary["focusedApp"], "");
}

// A memory profile that cannot be read never ends a voice polish start: its context goes on
// without the memory text, and nothing is logged; "llm.polish" fails with the store's text.
TEST(VoicePolishMemory, AnUnreadableProfileLeavesTheVoiceStartWithoutMemoryAndFailsLlmPolish) {
    Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    // The readable block has 30 characters: 11 for terminology, 3 for the bar with its spaces, 3
    // for k8s, 3 for the equals sign with its spaces and 10 for Kubernetes.
    const struct {
        const char* name;
        bool fails;
        int memory_chars;
    } rows[] = {
        {"readable", false, 30},
        {"unreadable", true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PolishRunDeps deps;
        deps.neighbours.memory_block = [fails = row.fails]() -> asio::awaitable<Result<std::optional<std::string>>> {
            if (fails) co_return fail("open app database: unable to open database file");
            co_return std::optional<std::string>("terminology | k8s = Kubernetes");
        };
        testing_support::LogCapture log;
        // deps is copied here and not moved, because the failing row uses it again for
        // run_polish_request, which must report the very failure the voice start passes over.
        VoicePolish voice(deps, runtime.executor(), runtime.blocking_executor());
        auto prepared = testing::run_blocking(
            runtime, voice.prepare_polish_context(voice_input::PolishRequest{.template_id = "vibe_coding"}));
        ASSERT_TRUE(prepared) << prepared.error();
        EXPECT_EQ(nlohmann::json::parse(prepared->summary_json)["memoryChars"], row.memory_chars);
        EXPECT_TRUE(log.all().empty());
        if (row.fails) {
            auto polished = testing::run_blocking(runtime, run_polish_request(deps, "hello", "vibe_coding"));
            ASSERT_FALSE(polished);
            EXPECT_EQ(polished.error().message(), "open app database: unable to open database file");
        }
    }
}

// A voice turn's history row names the chat route its pipeline asks: the cloud provider of the
// model configuration with its model, or none when that provider is not configured.
TEST(VoicePolishTrace, ThePreparedContextNamesTheRouteOfItsModelConfiguration) {
    Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    const llm::LlmConfig with_cloud = llm::default_llm_config();
    // Removing the profile from a copy keeps the rest of the configuration equal, so the rows
    // differ in that one provider.
    llm::LlmConfig without_cloud = with_cloud;
    std::erase_if(without_cloud.providers, [](const llm::LlmProviderProfile& p) { return p.id == "orvane-cloud"; });
    // Without the cloud profile the model is absent as well as the provider, and preparing the
    // context still succeeds.
    const struct {
        const char* name;
        llm::LlmConfig config;
        std::optional<std::string> provider, model;
    } rows[] = {
        {"cloud configured", with_cloud, "orvane-cloud", llm::default_cloud_chat_model()},
        {"no cloud profile", without_cloud, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        PolishRunDeps deps;
        deps.llm_config = [config = row.config] { return config; };
        VoicePolish voice(std::move(deps), runtime.executor(), runtime.blocking_executor());
        auto prepared = testing::run_blocking(
            runtime, voice.prepare_polish_context(voice_input::PolishRequest{.template_id = "vibe_coding"}));
        ASSERT_TRUE(prepared) << row.name << ": " << prepared.error();
        EXPECT_EQ(prepared->llm_provider, row.provider) << row.name;
        EXPECT_EQ(prepared->llm_model, row.model) << row.name;
    }
}

// The delivery profile a polish prompt is given comes from the same catalogs as the delivery
// lease's: a profile of the user's own file that matches the application in front puts its hint
// into the request the model receives; without the user's file nothing matches it.
TEST(PolishUserDeliveryProfiles, AMatchingUserProfileHintReachesTheModelRequest) {
    Runtime runtime{{.workers = 2, .blocking_threads = 1}};
    platform::fakes::TempDir dir;
    // The profile matches by application name. The second row shows that its hint does not occur
    // in a request otherwise, so finding the phrase means that this profile was used.
    std::ofstream(dir.path() / delivery::kUserDeliveryProfileFileName)
        << "profiles:\n"
           "  - id: field_notes\n    label: Field Notes\n    prompt_hint: Write it as a dated field-notes entry\n"
           "    match: {app_names: [Field Notes]}\n    plan: {kind: plain}\n";
    const struct {
        const char* name;
        bool with_user_file;
        bool hint_sent;
    } rows[] = {{"the user's file", true, true}, {"the built-in catalog alone", false, false}};
    for (const auto& row : rows) {
        // Each row starts its own server, so the request count begins at zero and the bodies of
        // the two rows cannot mix. The server answers with an event stream whose text is "Done."
        quor::llm::testing::LoopbackChatServer server(
            [](const quor::llm::testing::ReceivedRequest&, quor::llm::testing::ServerReply& reply) {
                quor::llm::testing::stream_lines(reply, "text/event-stream",
                                                 quor::llm::testing::openai_sse_answer({"Done."}));
            });
        StateRegistry registry;
        auto deps = testing::loopback_deps(server, std::make_shared<testing::RecordingSurface>(),
                                           std::make_shared<testing::RecordedActivity>());
        deps.llm_config = [] { return llm::default_llm_config(); };
        // This assigns all neighbours at once, so the focus and selection callbacks have to be
        // replaced afterwards or they would be overwritten. A null pointer leaves the built-in
        // catalogs alone in use.
        deps.neighbours = program_polish_neighbours(
            registry, row.with_user_file ? std::make_shared<delivery::UserDeliveryProfiles>(dir.path()) : nullptr);
        // The application in front, as the desktop would name it.
        deps.neighbours.focused_app = []() -> Result<std::optional<polish_prompt_context::FocusedAppContext>> {
            return polish_prompt_context::FocusedAppContext{"field-notes.desktop", "Field Notes", 4242, std::nullopt};
        };
        deps.neighbours.selected_text = []() -> Result<std::optional<std::string>> { return std::nullopt; };
        auto polished = testing::run_blocking(
            runtime, run_llm_polish(
                         deps, nlohmann::json{{"text", "went to the river"}, {"template_id", "voice_input_cleanup"}}));
        ASSERT_TRUE(polished) << row.name << ": " << polished.error().message();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << row.name;
        EXPECT_EQ(requests[0].body.find("Write it as a dated field-notes entry") != std::string::npos, row.hint_sent)
            << row.name;
        // The application's name is in the request in both rows. For the row without the user's
        // file this shows that the application was seen and that the hint is absent for want of a
        // matching profile.
        EXPECT_NE(requests[0].body.find("Field Notes"), std::string::npos) << row.name;
    }
}

TEST(PolishActivityLog, IdsAndLengthsAtInfoTextsOnlyAtDebug) {
    testing_support::LogCapture log;
    // The record carries the lengths next to the texts, 12 for "secret words" and 13 for "Secret
    // words.", so the info line can report sizes without the words themselves.
    PolishActivityRecord record{.id = "r-1",
                                .template_id = "vibe_coding",
                                .template_name = "Vibe",
                                .llm_provider = "orvane-cloud",
                                .llm_model = "orvane-cloud/m",
                                .original_text = "secret words",
                                .result_text = "Secret words.",
                                .original_chars = 12,
                                .result_chars = 13,
                                .status = "done",
                                .error = std::nullopt,
                                .started_at = "",
                                .ended_at = "",
                                .duration_ms = 42};
    log_polish_activity_record(record, "record");
    std::vector<std::string> info, debug;
    for (const auto& line : log.take()) {
        if (line.level == log::Level::info)
            info.push_back(line.message);
        else if (line.level == log::Level::debug)
            debug.push_back(line.message);
    }
    ASSERT_EQ(info.size(), 1u);
    // The whole line is compared and not just searched, so any of the user's text added at info
    // level would make the test fail.
    EXPECT_EQ(info[0],
              "[Polish] Activity record id=r-1 template_id=vibe_coding status=done provider=orvane-cloud "
              "model=orvane-cloud/m original_chars=12 result_chars=13 duration_ms=42");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_NE(debug[0].find("original=secret words"), std::string::npos);
    EXPECT_NE(debug[0].find("result=Secret words."), std::string::npos);
}

}  // namespace
}  // namespace orvane::polish
