// libFuzzer target for the memory mutation reader: arbitrary bytes as a model's proposed profile
// changes. Every input is refused with an error text, or read into mutations whose check either
// refuses them with one message or accepts a list within every bound: at most 12 mutations,
// subjects of 1 to 120 characters with a key, values of 1 to 600, at most 12 distinct aliases.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "voice_data/memory_profile.hpp"
#include "voice_data/text_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::voice_data;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto mutations = read_memory_mutations(text);
    if (!mutations) return 0;
    MemoryProfileItem known;
    known.id = "m1";
    known.kind = MemoryProfileKind::terminology;
    known.subject = "k8s";
    known.value = "Kubernetes";
    auto accepted = validate_memory_extraction(*mutations, {known});
    if (!accepted) {
        if (accepted.error().message().find("memory extractor") != 0) std::abort();
        return 0;
    }
    if (accepted->size() > 12) std::abort();
    std::vector<MemoryProfileItem> rendered_items;
    for (const auto& mutation : *accepted) {
        const auto* upsert = std::get_if<ValidatedUpsert>(&mutation);
        if (!upsert) continue;
        const std::size_t subject = scalar_count(upsert->subject), value = scalar_count(upsert->value);
        if (subject == 0 || subject > 120 || value == 0 || value > 600 || upsert->subject_key.empty()) std::abort();
        if (upsert->aliases.size() > 12) std::abort();
        std::set<std::string> distinct(upsert->aliases.begin(), upsert->aliases.end());
        if (distinct.size() != upsert->aliases.size()) std::abort();
        MemoryProfileItem item;
        item.kind = upsert->kind;
        item.subject = upsert->subject;
        item.value = upsert->value;
        item.aliases = upsert->aliases;
        rendered_items.push_back(std::move(item));
    }
    std::set<MemoryProfileKind> all{MemoryProfileKind::personal_context, MemoryProfileKind::terminology,
                                    MemoryProfileKind::boundary};
    auto rendered = render_memory_profile_items(rendered_items, all, 32, 4000, true);
    if (scalar_count(rendered.text) > 4000) std::abort();
    std::size_t lines = rendered.text.empty() ? 0 : 1;
    for (char c : rendered.text) lines += c == '\n' ? 1 : 0;
    if (lines != rendered.included.size()) std::abort();
    return 0;
}
