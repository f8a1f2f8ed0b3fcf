// The stored and exchanged forms of session records, quota snapshots and provider names, row by
// row as the desktop program's store and quota cache rely on them.

#include <gtest/gtest.h>

#include "quor_pallo_core/quota.hpp"
#include "quor_pallo_core/session_record.hpp"

namespace quor::core {
namespace {

// The three tests share this row shape: `text` goes to a reader and `reads` chooses how `outcome`
// is checked. An accepted row is written back and compared for equality, while a rejected row only
// needs `outcome` to occur somewhere in the error message.
struct Row {
    std::string text;
    std::string outcome;  // the written form when it reads, else a part of the error
    // Accepted rows leave this out. A rejected row has to give false as its third value, or its
    // piece of error text would be taken for a written form.
    bool reads = true;
};

// Only the provider varies here. As plain text nearly anything reads: "claude-code", "claudecode"
// and "claude" are all written as "claude", while "Claude" keeps its capital. The object form is
// narrower: it needs exactly one key, a built-in name in its exact spelling, with null as the
// value. So {"claude-code":null} reads as "claude", but {"hermes":1}, {"Codex":null} and
// {"nobody":null} fail, although "Codex" as plain text is accepted.
TEST(StoredSessionForms, ProviderNames) {
    // Both columns hold just the provider's JSON, quotes included. The loop below puts it into a
    // complete record, so every other field is valid and a failure can only come from the
    // provider.
    const Row rows[] = {
        {R"("claude-code")", R"("claude")"},
        {R"("claudecode")", R"("claude")"},
        {R"("claude")", R"("claude")"},
        {R"("Claude")", R"("Claude")"},
        {R"("openclaw")", R"("openclaw")"},
        {R"("open-claw")", R"("open-claw")"},
        {R"("open-code")", R"("open-code")"},
        {R"({"codex":null})", R"("codex")"},
        {R"({"claude-code":null})", R"("claude")"},
        {R"({"open-claw":null})", R"("open-claw")"},
        {R"("hermes")", R"("hermes")"},
        {R"("Codex")", R"("Codex")"},  // names compare exactly: any other text is a custom provider
        {R"("")", R"("")"},
        {R"({"hermes":1})", "data did not match any variant of untagged enum AgentProvider", false},
        {R"({"codex":{}})", "data did not match any variant of untagged enum AgentProvider", false},
        {"{}", "data did not match any variant of untagged enum AgentProvider", false},
        {R"({"codex":null,"hermes":null})", "data did not match any variant of untagged enum AgentProvider", false},
        {R"({"Codex":null})", "data did not match any variant of untagged enum AgentProvider", false},
        {"true", "data did not match any variant of untagged enum AgentProvider", false},
        {"3", "data did not match any variant of untagged enum AgentProvider", false},
        {"null", "data did not match any variant of untagged enum AgentProvider", false},
        {"[]", "data did not match any variant of untagged enum AgentProvider", false},
        {R"({"nobody":null})", "data did not match any variant of untagged enum AgentProvider", false},
    };
    for (const auto& row : rows) {
        const std::string text =
            R"({"id":"a","provider":)" + row.text + R"(,"status":"idle","created_at":"1","last_active":"2"})";
        auto record = read_session_record(text);
        if (row.reads) {
            // ASSERT leaves the whole test, so `*record` is never reached without a value, but the
            // rows after an unexpected rejection are not run. A mismatch in the EXPECT below lets
            // the loop go on.
            ASSERT_TRUE(record.has_value()) << row.text << ": " << record.error().message();
            // The comparison is on the exact text, so key order, the lack of spaces and the
            // omission of unset fields are all part of the stored form being held fixed.
            EXPECT_EQ(write_session_record(*record), R"({"id":"a","provider":)" + row.outcome +
                                                         R"(,"status":"idle","created_at":"1","last_active":"2"})");
        } else {
            ASSERT_FALSE(record.has_value()) << row.text;
            EXPECT_NE(record.error().message().find(row.outcome), std::string::npos) << record.error().message();
        }
    }
    // The rows above compare written text only, and a custom provider that happened to hold
    // "codex" could write the same text. This compares the values, so the name has to lead to the
    // built-in kind.
    EXPECT_EQ(AgentProvider::from_json_name("codex"), AgentProvider(AgentProvider::Kind::codex));
}

// A record may also come as an array read by position. The first five values are required, so four
// fail with "invalid length 4"; the rest may be cut off at the end or given as null. In the
// eight-value row, the sixth is null and is left out of the output, "/w" lands in `working_dir`
// and 7 in `local_process_id`. Thirteen values are one more than the record has and are refused.
TEST(StoredSessionForms, SessionRecordShapes) {
    // Here both columns are complete documents. An absent `status` and an unknown one give
    // different errors, so the two rows keep "missing field" and "unknown variant" apart.
    const Row rows[] = {
        {R"(["a","codex","idle","1","2"])",
         R"({"id":"a","provider":"codex","status":"idle","created_at":"1","last_active":"2"})"},
        {R"(["a","codex","idle","1","2",null,"/w",7])",
         R"({"id":"a","provider":"codex","status":"idle","created_at":"1","last_active":"2","working_dir":"/w","local_process_id":7})"},
        {R"(["a","codex","idle","1"])", "invalid length 4, expected struct SessionRecord with 12 elements", false},
        {R"(["a","codex","idle","1","2",null,null,null,null,null,null,null,null])", "",
         false},  // more than twelve values
        {"{}", "missing field `id`", false},
        {R"({"id":"a","provider":"codex","created_at":"1","last_active":"2"})", "missing field `status`", false},
        {R"({"id":"a","provider":"codex","status":"paused","created_at":"1","last_active":"2"})",
         "unknown variant `paused`", false},
        {"7", "expected struct SessionRecord", false},
    };
    for (const auto& row : rows) {
        auto record = read_session_record(row.text);
        if (row.reads) {
            ASSERT_TRUE(record.has_value()) << row.text << ": " << record.error().message();
            // An array is always written back as an object with named keys, which is why the
            // accepted outcomes look nothing like their input.
            EXPECT_EQ(write_session_record(*record), row.outcome);
        } else {
            ASSERT_FALSE(record.has_value()) << row.text;
            EXPECT_NE(record.error().message().find(row.outcome), std::string::npos) << record.error().message();
        }
    }
}

// Defaults show up in the written form: a window without `usage_known` is written with true, and
// credits always carry `has_credits` and `unlimited`, false when not given. Optional fields that
// are absent or null are dropped instead. Null does not stand for a default, though: `has_credits`
// set to null is an error. `remaining` is a floating-point number, so 5 is written as 5.0.
TEST(StoredSessionForms, QuotaSnapshotShapes) {
    // The reset count must fit an unsigned 32-bit integer: 4294967296 is one above the largest
    // value, and -1 and 1.5 are refused as well. Unknown keys are ignored, but a repeated known
    // key is an error. The one-key form works for "weekly" and not for "five_hour", which reads
    // only as plain text.
    const Row rows[] = {
        {R"({"provider":"codex","source":"status_line"})", R"({"provider":"codex","source":"status_line"})"},
        {R"({"provider":"codex","source":"x","credits":{}})",
         R"({"provider":"codex","source":"x","credits":{"has_credits":false,"unlimited":false}})"},
        {R"({"provider":"codex","source":"x","windows":[{"id":"w","title":"t","kind":"five_hour"}]})",
         R"({"provider":"codex","source":"x","windows":[{"id":"w","title":"t","kind":"five_hour","usage_known":true}]})"},
        {R"({"provider":"codex","source":"x","windows":[{"id":"w","title":"t","kind":"daily","usage_known":false}]})",
         R"({"provider":"codex","source":"x","windows":[{"id":"w","title":"t","kind":"daily","usage_known":false}]})"},
        {R"({"source":"x"})", "missing field `provider`", false},
        {R"({"provider":"codex"})", "missing field `source`", false},
        {R"({"provider":"codex","source":"x","windows":[{"id":"w","kind":"daily"}]})", "missing field `title`", false},
        {R"({"provider":"codex","source":"x","windows":[{"id":"w","title":"t","kind":"daily","used_tokens":"9"}]})",
         "invalid type", false},
        // The account identity and the credits: every key may be absent, arrays read by position.
        {R"({"provider":"codex","source":"x","identity":{}})", R"({"provider":"codex","source":"x","identity":{}})"},
        {R"({"provider":"codex","source":"x","identity":["a@b.c"]})",
         R"({"provider":"codex","source":"x","identity":{"email":"a@b.c"}})"},
        {R"({"provider":"codex","source":"x","identity":{"plan":null,"organization":"Org","x":1}})",
         R"({"provider":"codex","source":"x","identity":{"organization":"Org"}})"},
        {R"({"provider":"codex","source":"x","identity":{"email":"a","email":"b"}})", "duplicate field `email`", false},
        {R"({"provider":"codex","source":"x","identity":7})", "struct QuotaAccountIdentity", false},
        {R"({"provider":"codex","source":"x","identity":null,"credits":null})", R"({"provider":"codex","source":"x"})"},
        {R"({"provider":"codex","source":"x","credits":{"remaining":5}})",
         R"({"provider":"codex","source":"x","credits":{"remaining":5.0,"has_credits":false,"unlimited":false}})"},
        {R"({"provider":"codex","source":"x","credits":{"has_credits":true,"unknown":[1,2]}})",
         R"({"provider":"codex","source":"x","credits":{"has_credits":true,"unlimited":false}})"},
        {R"({"provider":"codex","source":"x","credits":[1.5,"12"]})",
         R"({"provider":"codex","source":"x","credits":{"remaining":1.5,"balance":"12","has_credits":false,"unlimited":false}})"},
        {R"({"provider":"codex","source":"x","credits":{"has_credits":null}})", "a boolean", false},
        {R"({"provider":"codex","source":"x","credits":{"rate_limit_resets_available":4294967296}})", "u32", false},
        {R"({"provider":"codex","source":"x","credits":{"rate_limit_resets_available":-1}})", "u32", false},
        {R"({"provider":"codex","source":"x","credits":{"rate_limit_resets_available":1.5}})", "u32", false},
        {R"({"provider":"codex","source":"x","credits":"lots"})", "struct QuotaCredits", false},
        // A named source or window kind may come as its one-key form, as the provider may.
        {R"({"provider":"codex","source":{"manual":null}})", R"({"provider":"codex","source":"manual"})"},
        {R"({"provider":"codex","source":"x","windows":[{"id":"w","title":"t","kind":{"weekly":null}}]})",
         R"({"provider":"codex","source":"x","windows":[{"id":"w","title":"t","kind":"weekly","usage_known":true}]})"},
        {R"({"provider":"codex","source":{"manual":1}})", "untagged enum QuotaSource", false},
        {R"({"provider":"codex","source":{"Manual":null}})", "untagged enum QuotaSource", false},
        {R"({"provider":"codex","source":{"manual":null,"web_api":null}})", "untagged enum QuotaSource", false},
        {R"({"provider":"codex","source":{"anything":null}})", "untagged enum QuotaSource", false},
        {R"({"provider":"codex","source":7})", "untagged enum QuotaSource", false},
        {R"({"provider":"codex","source":"x","windows":[{"id":"w","title":"t","kind":{"five_hour":null}}]})",
         "untagged enum QuotaWindowKind", false},
    };
    for (const auto& row : rows) {
        auto snapshot = read_quota_snapshot_json(row.text);
        if (row.reads) {
            ASSERT_TRUE(snapshot.has_value()) << row.text << ": " << snapshot.error().message();
            // The output is often not the input: null members vanish, arrays turn into objects and
            // defaults are filled in. Each row therefore states the form that will be stored.
            EXPECT_EQ(write_quota_snapshot_json(*snapshot), row.outcome);
        } else {
            ASSERT_FALSE(snapshot.has_value()) << row.text;
            EXPECT_NE(snapshot.error().message().find(row.outcome), std::string::npos) << snapshot.error().message();
        }
    }
}

}  // namespace
}  // namespace quor::core
