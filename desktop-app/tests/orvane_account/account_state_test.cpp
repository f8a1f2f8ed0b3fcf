#include "orvane_account/account_state.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "orvane_account/account_startup.hpp"
#include "platform/environment.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/secret_fakes.hpp"

namespace orvane::orvane_account {
namespace {

using namespace std::chrono;
using platform::fakes::MemorySecretStore;

const sys_seconds kNow = sys_days{2026y / 6 / 1} + 12h;

Clock fixed_clock() {
    return [] { return system_clock::time_point(kNow); };
}

StoredCredential credential(std::string token = "tok", std::optional<std::string> expiry = std::nullopt) {
    return StoredCredential{OrvaneAccountUser{"u-1", "Name", std::nullopt, std::nullopt}, std::move(token),
                            std::move(expiry)};
}

struct Fixture {
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<SecureCredentialStore> store = make_secret_store_credential_store(secrets);
    std::string key = account_credential_target_name();

    std::optional<std::string> stored() const {
        auto all = secrets->secrets();
        auto it = all.find(key);
        if (it == all.end()) return std::nullopt;
        return it->second;
    }
};

TEST(AccountState, TargetNameIsTheApplicationsEntry) {
    EXPECT_EQ(account_credential_target_name(), "com.quor.orvane/orvane-account-session");
}

// The 16-bit form, byte for byte as Python encodes the name as UTF-16LE with a zero unit after it.
TEST(AccountState, TargetNameInUtf16EndsInOneZeroUnit) {
    const std::string name = account_credential_target_name();
    const std::u16string units = account_credential_target_name_utf16();
    ASSERT_EQ(units.size(), name.size() + 1);
    EXPECT_EQ(units.back(), u'\0');
    EXPECT_EQ(units.find(u'\0'), units.size() - 1);
    std::string ours;
    for (char16_t unit : units) {
        ours += static_cast<char>(unit & 0xff);
        ours += static_cast<char>(unit >> 8);
    }
    const std::string script = "import sys; sys.stdout.buffer.write('" + name + "'.encode('utf-16-le') + b'\\0\\0')";
    std::string python;
    if (FILE* pipe = ::popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r")) {
        char buffer[256];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) python.append(buffer, got);
        ASSERT_EQ(::pclose(pipe), 0);
    }
    EXPECT_EQ(ours, python);
}

TEST(AccountState, Rfc3339Instants) {
    const struct {
        std::string_view text;
        std::optional<sys_seconds> instant;
    } rows[] = {
        {"2026-06-01T12:00:00Z", kNow},
        {"2026-06-01t12:00:00z", kNow},
        {"2026-06-01T14:00:00+02:00", kNow},
        {"2026-06-01T07:30:00-04:30", kNow},
        {"2024-02-29T00:00:00Z", sys_days{2024y / 2 / 29}},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-06-01T12:00:00", std::nullopt},
        {"2026-06-01", std::nullopt},
        {"", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-06-01T24:00:00Z", std::nullopt},
        {"2026-06-01T12:00:00.Z", std::nullopt},
        {"2026-06-01T12:00:00Zjunk", std::nullopt},
    };
    for (const auto& row : rows) {
        auto got = parse_rfc3339(row.text);
        if (row.instant) {
            ASSERT_TRUE(got) << row.text;
            EXPECT_EQ(time_point_cast<seconds>(*got), *row.instant) << row.text;
        } else {
            EXPECT_FALSE(got) << row.text;
        }
    }
    EXPECT_EQ(*parse_rfc3339("2026-06-01T12:00:00.5Z") - system_clock::time_point(kNow), milliseconds(500));
}

TEST(AccountState, ValidityRule) {
    Fixture f;
    OrvaneAccountState state(f.store, std::nullopt, fixed_clock());
    const struct {
        StoredCredential credential;
        bool valid;
    } rows[] = {
        {credential(), true},
        {credential("tok", "2026-06-01T12:00:01Z"), true},
        {credential("tok", "2026-06-01T12:00:00Z"), false},  // equal to now
        {credential("tok", "2026-06-01T13:00:00+02:00"), false},
        {credential("tok", ""), false},
        {credential("tok", "tomorrow"), false},
        {credential("   "), false},
        {credential("\u3000"), false},
        {StoredCredential{OrvaneAccountUser{" ", {}, {}, {}}, "tok", {}}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(state.credential_is_valid(row.credential), row.valid)
            << row.credential.access_token << " " << row.credential.token_expires_at.value_or("-");
}

TEST(AccountState, RecordForms) {
    EXPECT_EQ(
        *write_stored_credential(credential()),
        R"({"user":{"id":"u-1","name":"Name","email":null,"image":null},"accessToken":"tok","tokenExpiresAt":null})");
    // Array forms hold every member; an optional one must be there as null.
    auto from_array = read_stored_credential(R"([["u-1",null,null,null],"tok",null])");
    ASSERT_TRUE(from_array) << from_array.error().message();
    EXPECT_EQ(from_array->user.id, "u-1");
    EXPECT_FALSE(read_stored_credential(R"([["u-1",null,null],"tok",null])"));
    EXPECT_FALSE(read_stored_credential(R"([["u-1",null,null,null],"tok"])"));
    EXPECT_FALSE(read_stored_credential(R"({"user":{"id":"u"},"accessToken":"a","accessToken":"b"})"));
    EXPECT_FALSE(read_stored_credential(R"({"user":{"name":"x"},"accessToken":"a"})"));
    auto extra = read_stored_credential(R"({"user":{"id":"u","createdAt":"x"},"accessToken":"a","more":1})");
    ASSERT_TRUE(extra);
    EXPECT_FALSE(extra->token_expires_at);

    const auto signed_out = projection_json(OrvaneAccountProjection{});
    EXPECT_EQ(signed_out, nlohmann::json::parse(R"({"authenticated":false,"user":null,"tokenExpiresAt":null})"));
    const auto signed_in = projection_json(OrvaneAccountProjection{true, credential().user, "2027-01-01T00:00:00Z"});
    EXPECT_FALSE(signed_in.contains("accessToken"));
    EXPECT_EQ(signed_in["user"]["email"], nullptr);
}

// The command arguments "request", as a page sends them: each row a value, then the body written to
// the server (sign-in) or the record written back (exchange), or the start of the error.
struct RequestRow {
    std::string_view value;
    bool reads;
    std::string_view written_or_error;
};

TEST(NativeSignInRequestForm, EmailAndPasswordRequiredAndThePasswordNeverInAnError) {
    const RequestRow rows[] = {
        {R"({"email":"a@b.c","password":"hunter2"})", true,
         R"({"email":"a@b.c","password":"hunter2","rememberMe":true})"},
        {R"({"password":"hunter2","email":"a@b.c","rememberMe":false,"role":"x"})", true,
         R"({"email":"a@b.c","password":"hunter2","rememberMe":true})"},
        {R"(["a@b.c","hunter2"])", true, R"({"email":"a@b.c","password":"hunter2","rememberMe":true})"},
        {R"({"email":"a@b.c"})", false, "missing field `password`"},
        {R"({"password":"hunter2"})", false, "missing field `email`"},
        {R"(["a@b.c"])", false, "invalid length 1, expected struct NativeSignInRequest with 2 elements"},
        {R"(["a@b.c","hunter2","x"])", false, "invalid length 3, expected fewer elements in array"},
        {R"({"email":5,"password":"hunter2"})", false, "invalid type: integer `5`, expected a string"},
        {R"({"email":"a@b.c","password":null})", false, "invalid type: null, expected a string"},
        {R"({"email":"a@b.c","password":["hunter2"]})", false, "invalid type: sequence, expected a string"},
        {R"({"email":"a@b.c","password":{"hunter2":1}})", false, "invalid type: map, expected a string"},
        {R"("a@b.c")", false, "invalid type: string \"a@b.c\", expected struct NativeSignInRequest"},
        {R"({"email":"a@b.c","password":7654321})", false, "invalid type: integer, expected a string"},
        {R"({"email":"a@b.c","password":76543.21})", false, "invalid type: floating point, expected a string"},
        {R"(["a@b.c",7654321])", false, "invalid type: integer, expected a string"},
        {R"({"email":5,"password":7654321})", false, "invalid type: integer `5`, expected a string"},
    };
    for (const auto& row : rows) {
        auto read = read_sign_in_request(nlohmann::json::parse(row.value));
        if (row.reads) {
            ASSERT_TRUE(read) << row.value << ": " << read.error().message();
            EXPECT_EQ(write_sign_in_request(*read), row.written_or_error) << row.value;
        } else {
            ASSERT_FALSE(read) << row.value;
            EXPECT_TRUE(read.error().message().starts_with(row.written_or_error)) << read.error().message();
            for (std::string_view secret : {"hunter2", "7654321", "76543"})
                EXPECT_EQ(read.error().message().find(secret), std::string::npos) << read.error().message();
        }
    }
    // Registration carries a password too: the same rule.
    auto registration =
        read_registration_request(nlohmann::json::parse(R"({"name":"n","email":"e","password":7654321})"));
    ASSERT_FALSE(registration);
    EXPECT_EQ(registration.error().message(), "invalid type: integer, expected a string");
}

// The four bodies sent to the authentication service: every key always written, empty texts as
// empty strings, "rememberMe" as the boolean true.
TEST(AccountRequestBodies, KeysInTheServersOrderNoneLeftOut) {
    const struct {
        std::string written;
        std::string_view expected;
    } rows[] = {
        {write_sign_in_request({"a@b.c", "pw"}), R"({"email":"a@b.c","password":"pw","rememberMe":true})"},
        {write_sign_in_request({"", ""}), R"({"email":"","password":"","rememberMe":true})"},
        {write_resend_request({"a@b.c"}), R"({"email":"a@b.c","type":"email-verification"})"},
        {write_resend_request({""}), R"({"email":"","type":"email-verification"})"},
        {write_otp_verification_request({"a@b.c", "123456"}), R"({"email":"a@b.c","otp":"123456"})"},
        {write_otp_verification_request({"", ""}), R"({"email":"","otp":""})"},
        {write_registration_request({"N \"x\"", "a@b.c", "pw"}),
         R"({"name":"N \"x\"","email":"a@b.c","password":"pw","rememberMe":true})"},
        {write_registration_request({"", "", ""}), R"({"name":"","email":"","password":"","rememberMe":true})"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.written, row.expected);
}

TEST(LegacyBrowserExchangeRequestForm, CodeAndStateAsObjectOrPair) {
    const RequestRow rows[] = {
        {R"({"code":"c","state":"s"})", true, R"({"code":"c","state":"s"})"},
        {R"({"state":"s","code":"c","extra":[1]})", true, R"({"code":"c","state":"s"})"},
        {R"(["c","s"])", true, R"({"code":"c","state":"s"})"},
        {R"(["c"])", false, "invalid length 1, expected struct LegacyBrowserExchangeRequest with 2 elements"},
        {R"({"code":"c"})", false, "missing field `state`"},
        {R"({"state":"s"})", false, "missing field `code`"},
        {R"({"code":1,"state":"s"})", false, "invalid type: integer `1`, expected a string"},
    };
    for (const auto& row : rows) {
        auto read = read_exchange_request(nlohmann::json::parse(row.value));
        if (row.reads) {
            ASSERT_TRUE(read) << row.value << ": " << read.error().message();
            EXPECT_EQ(write_exchange_request(*read), row.written_or_error) << row.value;
        } else {
            ASSERT_FALSE(read) << row.value;
            EXPECT_TRUE(read.error().message().starts_with(row.written_or_error)) << read.error().message();
        }
    }
}

TEST(AccountState, HydrateKeepsOnlyAReadableValidSession) {
    const struct {
        std::optional<std::string> entry;
        bool signed_in;
        bool entry_left;
    } rows[] = {
        {std::nullopt, false, false},
        {*write_stored_credential(credential("tok", "2027-01-01T00:00:00Z")), true, true},
        {*write_stored_credential(credential("tok", "2020-01-01T00:00:00Z")), false, false},
        {*write_stored_credential(credential("tok", "soon")), false, false},
        {std::string("not json"), false, false},
        {std::string(""), false, false},
        {std::string("\xff\xfe"), false, true},  // not UTF-8: a read failure, left alone
    };
    for (const auto& row : rows) {
        Fixture f;
        if (row.entry) {
            ASSERT_TRUE(f.secrets->save_secret(f.key, *row.entry));
        }
        auto state = OrvaneAccountState::hydrate_from_secure_store(f.store, fixed_clock());
        EXPECT_EQ(state->projection().authenticated, row.signed_in) << row.entry.value_or("<none>");
        EXPECT_EQ(f.stored().has_value(), row.entry_left) << row.entry.value_or("<none>");
    }
    Fixture unavailable;
    ASSERT_TRUE(unavailable.secrets->save_secret(unavailable.key, *write_stored_credential(credential())));
    unavailable.secrets->set_available(false);
    auto state = OrvaneAccountState::hydrate_from_secure_store(unavailable.store, fixed_clock());
    EXPECT_FALSE(state->projection().authenticated);
    unavailable.secrets->set_available(true);
    EXPECT_TRUE(unavailable.stored());
}

TEST(AccountState, StoreSessionWritesThenHolds) {
    Fixture f;
    OrvaneAccountState state(f.store, std::nullopt, fixed_clock());
    auto bad = state.store_session(credential("tok", "not a date"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Orvane account credential is invalid");
    EXPECT_FALSE(f.stored());

    auto stored = state.store_session(credential(" tok ", "2027-01-01T00:00:00+08:00"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->authenticated);
    EXPECT_EQ(stored->token_expires_at, "2027-01-01T00:00:00+08:00");
    EXPECT_EQ(state.access_token(), " tok ");
    EXPECT_EQ(read_stored_credential(*f.stored())->access_token, " tok ");
    EXPECT_EQ(state.session_token_and_user_id(), (std::pair<std::string, std::string>{" tok ", "u-1"}));

    f.secrets->set_available(false);
    auto refused = state.store_session(credential("other"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("secret store not available: "));
    EXPECT_EQ(state.access_token(), " tok ");
}

TEST(AccountState, ExpiredSessionIsHeldButNotShown) {
    Fixture f;
    auto now = std::make_shared<system_clock::time_point>(kNow);
    OrvaneAccountState state(f.store, std::nullopt, [now] { return *now; });
    ASSERT_TRUE(state.store_session(credential("tok", "2026-06-01T12:00:10Z")));
    *now += 10s;
    EXPECT_EQ(state.projection(), OrvaneAccountProjection{});
    EXPECT_EQ(state.access_token(), std::nullopt);
    EXPECT_TRUE(f.stored());
}

TEST(AccountState, ProfileCacheFollowsOnlyTheHeldSession) {
    Fixture f;
    OrvaneAccountState state(f.store, std::nullopt, fixed_clock());
    EXPECT_FALSE(state.update_profile_cache("tok", {"u-1", "New", {}, {}}));
    ASSERT_TRUE(state.store_session(credential("tok")));
    EXPECT_FALSE(state.update_profile_cache("older", {"u-1", "New", {}, {}}));
    auto updated = state.update_profile_cache("tok", {"u-1", "New", {}, {}});
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->user->name, "New");
    EXPECT_EQ(read_stored_credential(*f.stored())->user.name, "New");
}

TEST(AccountState, SignOutDeletesFirst) {
    Fixture f;
    OrvaneAccountState state(f.store, std::nullopt, fixed_clock());
    auto nothing = state.sign_out();
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, OrvaneAccountProjection{});
    ASSERT_TRUE(state.store_session(credential()));
    f.secrets->set_available(false);
    EXPECT_FALSE(state.sign_out());
    EXPECT_TRUE(state.projection().authenticated);
    f.secrets->set_available(true);
    ASSERT_TRUE(state.sign_out());
    EXPECT_FALSE(state.projection().authenticated);
    EXPECT_FALSE(f.stored());
}

TEST(AccountState, OverlappingSessionsEndAlikeInStoreAndMemory) {
    Fixture f;
    OrvaneAccountState state(f.store, std::nullopt, fixed_clock());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&state, i] {
            for (int j = 0; j < 50; ++j) ASSERT_TRUE(state.store_session(credential("tok-" + std::to_string(i))));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(read_stored_credential(*f.stored())->access_token, state.access_token());
}

// A keyring that does not answer (its unlock prompt never answered) costs the start one bound of the
// secret store and gives a signed-out start that says so; one that answers restores the session,
// and the chat client sees its token.
TEST(AccountState, ASilentKeyringGivesASignedOutStartAndTheChatClientSeesTheRestoredToken) {
    auto stalled = std::make_shared<platform::fakes::StalledSecretStore>();
    testing_support::LogCapture log;
    auto state = OrvaneAccountState::hydrate_from_secure_store(
        make_secret_store_credential_store(platform::make_bounded_secret_store(stalled, milliseconds(20))));
    EXPECT_FALSE(state->projection().authenticated);
    EXPECT_EQ(AccountStateTokenSource(state).access_token(), std::nullopt);
    EXPECT_FALSE(log.starting_with("[OrvaneAccount] Secure credential hydration failed: " +
                                   std::string(platform::kSecretStoreUnavailable) +
                                   std::string(platform::kSecretStoreSilent))
                     .empty());
    stalled->let_go();

    Fixture f;
    ASSERT_TRUE(f.secrets->save_secret(f.key, *write_stored_credential(credential("restored"))));
    auto restored = OrvaneAccountState::hydrate_from_secure_store(f.store);
    EXPECT_EQ(restored->access_token(), "restored");
    const AccountStateTokenSource token(restored);
    EXPECT_EQ(token.access_token(), "restored");
    ASSERT_TRUE(restored->sign_out());
    EXPECT_EQ(token.access_token(), std::nullopt);
}

std::string secret_tool_lookup(const std::string& key) {
    std::string out;
    if (FILE* pipe = ::popen(("secret-tool lookup target '" + key + "' 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST(AccountState, AccountSecretServiceKeyringHoldsTheSession) {
    if (platform::env_var("ORVANE_TEST_SECRET_BUS").value_or("") != "keyring") GTEST_SKIP();
    auto store = make_secret_store_credential_store(platform::make_secret_store());
    OrvaneAccountState state(store, std::nullopt);
    ASSERT_TRUE(state.store_session(credential("keyring-token")));
    EXPECT_EQ(secret_tool_lookup(account_credential_target_name()),
              *write_stored_credential(credential("keyring-token")));
    // The next start finds it again.
    auto restarted = OrvaneAccountState::hydrate_from_secure_store(
        make_secret_store_credential_store(platform::make_secret_store()));
    EXPECT_EQ(restarted->access_token(), "keyring-token");
    ASSERT_TRUE(restarted->sign_out());
    EXPECT_EQ(secret_tool_lookup(account_credential_target_name()), "");
}

TEST(AccountState, AccountSecretServiceNoneStartsSignedOut) {
    if (platform::env_var("ORVANE_TEST_SECRET_BUS").value_or("") != "none") GTEST_SKIP();
    auto store = make_secret_store_credential_store(platform::make_secret_store());
    auto state = OrvaneAccountState::hydrate_from_secure_store(store);
    EXPECT_FALSE(state->projection().authenticated);
    auto refused = state->store_session(credential("no-service-token"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("secret store not available: ")) << refused.error().message();
    // Nothing fell back to a file anywhere under the temporary home.
    const auto home = platform::env_var("HOME").value_or("/nonexistent");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("no-service-token"), std::string::npos) << entry.path();
    }
}

// The user record as the account server's replies carry it, read through the profile reply.
TEST(AccountState, AccountUserMembersAndTheirErrors) {
    struct Row {
        const char* name;
        const char* user;
        std::optional<OrvaneAccountUser> expected;  // none: the error below
        const char* error = "";
    };
    const Row rows[] = {
        {"only the id", R"({"id":"u"})", OrvaneAccountUser{"u", {}, {}, {}}},
        {"every member", R"({"id":"u","name":"N","email":"e@x","image":"https://i"})",
         OrvaneAccountUser{"u", "N", "e@x", "https://i"}},
        {"a null e-mail is no e-mail", R"({"id":"u","email":null})", OrvaneAccountUser{"u", {}, {}, {}}},
        {"other members are dropped", R"({"id":"u","role":"admin","emailVerified":true})",
         OrvaneAccountUser{"u", {}, {}, {}}},
        {"the array form", R"(["u","N",null,"https://i"])", OrvaneAccountUser{"u", "N", {}, "https://i"}},
        {"no id", R"({"name":"N","email":"e@x","image":"i"})", std::nullopt, "missing field `id`"},
        {"a bad e-mail before the missing id", R"({"email":5})", std::nullopt,
         "invalid type: integer `5`, expected a string"},
        {"a null id", R"({"id":null})", std::nullopt, "invalid type: null, expected a string"},
        {"a string", R"("u")", std::nullopt, R"(invalid type: string "u", expected struct OrvaneAccountUser)"},
    };
    for (const Row& row : rows) {
        auto read = read_account_profile_response_text(std::string(R"({"user":)") + row.user + "}");
        if (row.expected) {
            ASSERT_TRUE(read) << row.name << ": " << read.error().message();
            EXPECT_EQ(read->user, *row.expected) << row.name;
        } else {
            ASSERT_FALSE(read) << row.name;
            EXPECT_TRUE(read.error().message().starts_with(row.error)) << row.name << ": " << read.error().message();
        }
    }
}

}  // namespace
}  // namespace orvane::orvane_account
