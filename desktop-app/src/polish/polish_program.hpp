#pragma once

// Polishing inside the program: the stored templates loaded at start-up (the "polish_templates"
// start-up service), the "llm.polish" run with its events to the pages, and the voice session's
// polish seams (the context of a polish session and its pipeline).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "polish/polish_context.hpp"
#include "shortcut/voice_seams.hpp"
#include "polish/polish_runtime.hpp"
#include "voice_input/seams.hpp"

namespace orvane::delivery {
class UserDeliveryProfiles;
}

namespace orvane::polish {

inline constexpr std::string_view kPolishTemplatesService = "polish_templates";
inline constexpr std::string_view kPolishTemplatesLabel = "Polish Templates";

// Waits for (or runs) the one hydration of the stored templates; a failure is tried again on the
// next call.
asio::awaitable<Result<void>> ensure_polish_templates_hydrated(const StateRegistry& registry, Runtime& runtime);

// Marks "polish_templates" pending and starts the hydration in the background; the service turns
// ready or failed (with the error text) when it ends. Called once by the start-up hook; until then
// the first polish run hydrates.
void start_polish_template_hydration(const StateRegistry& registry, Runtime& runtime);

// What the user's voice data gives polishing: the memory profile, the vocabulary's phrases and the
// polish history. The program registers it before it builds the voice road; without it the
// profile and hotwords answer none and a record is only logged.
struct PolishPersonalData {
    // The memory block, rendered from the profile's store on every call.
    std::function<asio::awaitable<Result<std::optional<std::string>>>()> memory_block;
    std::function<std::optional<std::vector<std::string>>()> hotword_snapshot;
    std::function<Result<void>(const PolishActivityRecord&, std::string_view label)> record;
};

// The context neighbours the program has: the application in front and its selection (read from
// the desktop when a polish starts), the delivery profile of the focused application (the built-in
// catalog, then `user_profiles`, the user's own file, when given), and the memory profile and
// hotwords of `PolishPersonalData` when registered.
PolishContextNeighbours program_polish_neighbours(const StateRegistry& registry,
                                                  std::shared_ptr<delivery::UserDeliveryProfiles> user_profiles);

// Polish events as application events, each run under a generation of the one Voice surface: a
// run claims the surface like every other voice interaction, and its events reach the pages only
// while no later interaction has claimed it.
class AppEventPolishSurface final : public PolishSurface {
public:
    explicit AppEventPolishSurface(std::shared_ptr<shortcut::VoiceSurface> surface) : surface_(std::move(surface)) {}
    std::uint64_t claim_generation() override;
    bool emit_if_current(std::uint64_t generation, const std::string& name, const nlohmann::json& payload) override;

private:
    std::shared_ptr<shortcut::VoiceSurface> surface_;
};

// The log form of a polish record while the history has no store: ids, status and lengths at
// info, the texts at debug.
void log_polish_activity_record(const PolishActivityRecord& record, std::string_view label);

// The dependencies of "llm.polish" in the program.
PolishRunDeps program_polish_run_deps(const StateRegistry& registry, Runtime& runtime,
                                      std::shared_ptr<PolishSurface> surface,
                                      std::shared_ptr<delivery::UserDeliveryProfiles> user_profiles);

// "llm.polish": its parameters read as `LlmPolishParams` (a failed read is the error), then
// {"text": result} or the error text.
asio::awaitable<Result<nlohmann::json>> run_llm_polish(const PolishRunDeps& deps, nlohmann::json params);

// How long a voice polish session's start waits for the stored templates. Loading them reads one
// local database, so this is only reached when something is wrong; the session then goes on.
inline constexpr std::chrono::milliseconds kTemplateWaitAtSessionStart{5'000};

// The voice session's polish seams: the context of a polish session, prepared with the session's
// template, target language and selection choice, and its pipeline built from that context. The
// prompt is rendered in advance around "{{dictation_text}}", which the pipeline fills with the
// transcript from the context's variable map.
class VoicePolish final : public voice_input::PolishContextSource, public voice_input::PolishPipelineFactory {
public:
    VoicePolish(PolishRunDeps deps, asio::any_io_executor executor, std::optional<asio::any_io_executor> blocking)
        : deps_(std::move(deps)), executor_(std::move(executor)), blocking_(std::move(blocking)) {}

    // Waits for the template hydration, at most `kTemplateWaitAtSessionStart`; past it (or when
    // the hydration fails) the session goes on with what the configuration holds.
    asio::awaitable<void> wait_for_templates() override;
    asio::awaitable<std::expected<voice_input::PreparedPolishContext, std::string>> prepare_polish_context(
        voice_input::PolishRequest request) override;
    void set_template_wait_ForTest(std::chrono::milliseconds wait) { template_wait_ = wait; }
    std::expected<voice_input::TurnPipeline, std::string> build_polish_pipeline(
        const voice_input::PreparedPolishContext& context, const quor::voice::AsrEngineConfig& recognition) override;

private:
    PolishRunDeps deps_;
    asio::any_io_executor executor_;
    std::optional<asio::any_io_executor> blocking_;
    std::chrono::milliseconds template_wait_ = kTemplateWaitAtSessionStart;
    std::mutex mutex_;
    // The context of the session being started (one voice session at a time).
    std::optional<polish_prompt_context::PolishPromptContext> prepared_;
};

// The program's voice polish seams.
std::shared_ptr<VoicePolish> make_program_voice_polish(const StateRegistry& registry, Runtime& runtime,
                                                       std::shared_ptr<delivery::UserDeliveryProfiles> user_profiles);

}  // namespace orvane::polish
