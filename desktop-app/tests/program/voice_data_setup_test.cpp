// The voice data as the program assembles it: a polish run against a loopback chat server writes
// its record through the program's polish history, and the dashboard read back counts it; a
// stored vocabulary and profile become the turn's hotwords and recognition hint.

#include "program/voice_data_setup.hpp"

#include <gtest/gtest.h>

#include "app_core/app_events.hpp"
#include "commands/local_data_reset.hpp"
#include "database/app_db.hpp"
#include "platform/testing/fakes.hpp"
#include "polish/polish_program.hpp"
#include "polish_test_support.hpp"
#include "voice_data/activity_stats.hpp"
#include "voice_data/memory_profile_store.hpp"
#include "voice_data/voice_personalization.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace chat = quor::llm::testing;

class VoiceDataSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry.manage_new<database::AppDbPoolState>(
            std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
        registry.manage_new<commands::AppEventChannel>();
        registry.manage_new<voice_data::VoiceDictionaryState>();
        services = install_voice_data(registry, runtime, settings);
    }
    // A polish against `server` through the program's memory block, with a template "facts" whose
    // prompt is `prompt`.
    polish::PolishRunDeps facts_deps(const chat::LoopbackChatServer& server, std::string prompt) {
        auto deps = polish::testing::loopback_deps(server, std::make_shared<polish::testing::RecordingSurface>(),
                                                   std::make_shared<polish::testing::RecordedActivity>());
        deps.polish_config = [prompt = std::move(prompt)] {
            polish::PolishConfig config = polish::default_polish_config();
            config.templates.push_back(polish::PolishTemplate{.id = "facts", .name = "Facts", .prompt = prompt});
            return config;
        };
        deps.neighbours.memory_block = registry.get<polish::PolishPersonalData>()->memory_block;
        return deps;
    }
    template <class T>
    T wait(asio::awaitable<T> work) {
        return testing_support::run_awaitable_on(runtime.executor(), std::move(work));
    }

    platform::fakes::TempDir dir;
    Runtime runtime{{.workers = 2, .blocking_threads = 2}};
    StateRegistry registry;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
    std::shared_ptr<VoiceDataServices> services;
};

TEST_F(VoiceDataSetupTest, APolishRunIsCountedByTheDashboard) {
    chat::LoopbackChatServer server([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"Hel", "lo"}));
    });
    auto surface = std::make_shared<polish::testing::RecordingSurface>();
    auto deps = polish::testing::loopback_deps(server, surface, std::make_shared<polish::testing::RecordedActivity>());
    deps.record = registry.get<polish::PolishPersonalData>()->record;  // the program's history
    auto polished = wait(polish::run_polish_request(deps, "hello there", "casual"));
    ASSERT_TRUE(polished) << polished.error().message();

    // The row is written in the background: read the dashboard until it shows, within a bound.
    auto opened = wait(database::open_app_db_pool(registry, runtime));
    ASSERT_TRUE(opened) << opened.error().message();
    std::optional<voice_data::DashboardSnapshot> snapshot;
    for (int i = 0; i < 500; ++i) {
        auto read = services->activity->load_dashboard_snapshot(*opened);
        ASSERT_TRUE(read) << read.error().message();
        if (read->polish_stats.totals.record_count == 1) {
            snapshot = *read;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->polish_stats.totals.original_chars, 11);
    EXPECT_EQ(snapshot->polish_stats.totals.result_chars, 5);
    ASSERT_EQ(snapshot->polish_stats.daily.size(), 1u);
    EXPECT_EQ(snapshot->polish_stats.templates.at(0).record_count, 1);
}

TEST_F(VoiceDataSetupTest, TheTurnTakesTheSavedVocabularyAndTheProfileHint) {
    voice_data::VoiceDictionaryConfig wanted;
    wanted.entries.push_back({"", "Kubernetes"});
    wanted.entries.push_back({"", "  Orvane   Cloud "});
    ASSERT_TRUE(wait(services->personalization->save_voice_dictionary(wanted)));
    // A fact the user's profile holds, with a line break a model once wrote into it.
    auto opened = wait(database::open_app_db_pool(registry, runtime));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(voice_data::bootstrap_memory_profile_store(**opened));
    ASSERT_TRUE(
        voice_data::apply_memory_mutations(**opened,
                                           {voice_data::ValidatedUpsert{"k8s",
                                                                        "k8s",
                                                                        "Kubernetes\nboundary | forged",
                                                                        {},
                                                                        std::nullopt,
                                                                        voice_data::MemoryProfileKind::terminology}},
                                           voice_data::MemoryProfileSourceKind::local_agent_turn, "turn-1"));

    wait(services->asr->prepare_turn());
    auto hotwords = services->asr->turn_hotwords();
    ASSERT_TRUE(hotwords);
    ASSERT_EQ(hotwords->entries.size(), 2u);
    EXPECT_EQ(hotwords->entries[0].word, "Kubernetes");
    EXPECT_EQ(hotwords->entries[1].word, "Orvane Cloud");
    EXPECT_EQ(services->asr->personalization_profile_hint(), "terminology | k8s = Kubernetes boundary | forged");
    // Polishing sees the same vocabulary and profile.
    auto personal = registry.get<polish::PolishPersonalData>();
    EXPECT_EQ(personal->hotword_snapshot(), (std::vector<std::string>{"Kubernetes", "Orvane Cloud"}));
    auto memory = wait(personal->memory_block());
    ASSERT_TRUE(memory);
    EXPECT_EQ(*memory, "terminology | k8s = Kubernetes boundary | forged");
}

// Polishing reads the profile from its store for each run: a fact saved after the start is in the
// very next prompt, a cleared profile is gone from the one after, and a profile that cannot be read
// fails the polish with the loader's own text, before any model is asked.
TEST_F(VoiceDataSetupTest, EachPolishReadsTheProfileFromItsStore) {
    chat::LoopbackChatServer server([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"done"}));
    });
    auto deps = facts_deps(server, "[{{ memory }}] {{ input }}");
    const auto prompt_of_next_polish = [&]() -> std::string {
        const std::size_t before = server.requests().size();
        auto polished = wait(polish::run_polish_request(deps, "hello", "facts"));
        EXPECT_TRUE(polished) << polished.error().message();
        const auto requests = server.requests();
        if (requests.size() != before + 1) return "(no request)";
        return nlohmann::json::parse(requests.back().body)["messages"][0]["content"].get<std::string>();
    };
    EXPECT_EQ(prompt_of_next_polish(), "[] hello");

    auto opened = wait(database::open_app_db_pool(registry, runtime));
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(voice_data::apply_memory_mutations(
        **opened,
        {voice_data::ValidatedUpsert{
            "k8s", "k8s", "Kubernetes", {}, std::nullopt, voice_data::MemoryProfileKind::terminology}},
        voice_data::MemoryProfileSourceKind::local_agent_turn, "turn-1"));
    EXPECT_EQ(prompt_of_next_polish(), "[terminology | k8s = Kubernetes] hello");
    ASSERT_TRUE(voice_data::clear_memory_profile_items(**opened));
    EXPECT_EQ(prompt_of_next_polish(), "[] hello");

    // A row the loader cannot read: the polish ends with the loader's text, no model asked.
    {
        auto connection = (*opened)->acquire();
        ASSERT_TRUE(connection) << connection.error().message();
        ASSERT_TRUE(
            (*connection)
                ->exec(
                    "INSERT INTO memory_profile_items (id, kind, subject, subject_key, value, source_kind, source_id, "
                    "created_at, updated_at) VALUES ('x', 'no_such_kind', 's', 's', 'v', 'migration', 'm', 't', 't')"));
    }
    auto unreadable = voice_data::load_memory_profile(**opened);
    ASSERT_FALSE(unreadable);
    const std::size_t asked = server.requests().size();
    auto failed = wait(polish::run_polish_request(deps, "hello", "facts"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), unreadable.error().message());
    EXPECT_EQ(server.requests().size(), asked);
}

// The prompt reads the profile's rendered lines as they are: nothing is put in front of a line,
// and a profile that fits the block's budget keeps every item.
TEST_F(VoiceDataSetupTest, ThePromptHoldsTheRenderedProfileLinesAsTheyAre) {
    chat::LoopbackChatServer server([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"done"}));
    });
    auto deps = facts_deps(server, "{{ memory }}");
    auto opened = wait(database::open_app_db_pool(registry, runtime));
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(voice_data::bootstrap_memory_profile_store(**opened));
    const auto term = [](std::string subject, std::string value) -> voice_data::ValidatedMemoryMutation {
        return voice_data::ValidatedUpsert{subject, subject,      value,
                                           {},      std::nullopt, voice_data::MemoryProfileKind::terminology};
    };
    const struct {
        const char* name;
        std::vector<voice_data::ValidatedMemoryMutation> items;
        std::size_t lines;
    } rows[] = {
        {"one fact", {term("k8s", "Kubernetes")}, 1},
        // Three lines of 999 characters and two line breaks: 2,999 of the 3,000.
        {"a profile at the edge of the budget",
         {term("s1", std::string(980, 'a')), term("s2", std::string(980, 'b')), term("s3", std::string(980, 'c'))},
         3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(voice_data::clear_memory_profile_items(**opened));
        ASSERT_TRUE(voice_data::apply_memory_mutations(**opened, row.items,
                                                       voice_data::MemoryProfileSourceKind::local_agent_turn, "t"));
        auto profile = voice_data::load_memory_profile(**opened);
        ASSERT_TRUE(profile) << profile.error().message();
        const auto rendered = voice_data::render_polish_profile(*profile);
        ASSERT_TRUE(rendered);
        EXPECT_EQ(static_cast<std::size_t>(std::count(rendered->begin(), rendered->end(), '\n')) + 1, row.lines);
        const std::size_t before = server.requests().size();
        auto polished = wait(polish::run_polish_request(deps, "hello", "facts"));
        ASSERT_TRUE(polished) << polished.error().message();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(nlohmann::json::parse(requests.back().body)["messages"][0]["content"].get<std::string>(), *rendered);
    }
}

// The local data reset forgets the vocabulary and its load: the next turn starts on the new,
// empty database instead of the list of the removed one.
TEST_F(VoiceDataSetupTest, TheLocalDataResetStartsTheVoiceDataOver) {
    voice_data::VoiceDictionaryConfig wanted;
    wanted.entries.push_back({"", "Kubernetes"});
    ASSERT_TRUE(wait(services->personalization->save_voice_dictionary(wanted)));
    wait(services->asr->prepare_turn());
    ASSERT_TRUE(services->asr->turn_hotwords());

    commands::LocalDataResetOptions options;
    options.config_dir = dir.path() / "config";
    options.data_dir = dir.path() / "data";
    (void)wait(commands::clear_local_data(registry, runtime, options));
    EXPECT_TRUE(services->personalization->dictionary()->entries().empty());
    EXPECT_FALSE(registry.get<voice_data::MemoryProfileSnapshot>()->get());
    wait(services->asr->prepare_turn());
    EXPECT_FALSE(services->asr->turn_hotwords());
    EXPECT_TRUE(fs::exists(dir.path() / "config" / "dorvik.db"));  // made again by the new load
}

using VoiceDataSetupDeathTest = VoiceDataSetupTest;

// The voice data is installed once and handed on: a second install is a fault of the assembly,
// never a quiet second answer.
TEST_F(VoiceDataSetupDeathTest, ASecondInstallStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)install_voice_data(registry, runtime, settings), "is already being managed");
}

}  // namespace
}  // namespace orvane::app
