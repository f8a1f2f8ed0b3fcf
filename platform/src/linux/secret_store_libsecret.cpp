// The Secret Service through libsecret's synchronous calls, which run their own D-Bus round trip
// and need no main loop of ours.
#include <libsecret/secret.h>
#include <string.h>

#include <string>

#include "platform/secret_store.hpp"

namespace orvane::platform {
namespace {

const SecretSchema* orvane_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.quor.orvane";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "target";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;  // the zeroed next attribute ends the list
    }();
    return &schema;
}

// Any failure to reach or use the service: the text names the cause, never the secret.
Error secret_error(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    if (message.starts_with("Cannot autolaunch D-Bus")) message = std::string(kSecretStoreNoBus);
    return Error(std::string(kSecretStoreUnavailable) + message);
}

class LibsecretStore final : public SecretStore {
public:
    Result<std::optional<std::string>> read_secret(std::string_view key) override {
        const std::string target(key);
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(orvane_schema(), nullptr, &error, "target", target.c_str(), nullptr);
        if (error) return std::unexpected(secret_error(error));
        if (!value) return std::optional<std::string>();
        std::optional<std::string> out{std::string(value)};
        secret_password_free(value);
        return out;
    }

    Result<void> save_secret(std::string_view key, std::string_view secret) override {
        const std::string target(key);
        // The terminated copy the library reads is ours: zeroed right after the call, whatever
        // its outcome.
        std::string text(secret);
        const std::string label = "Orvane: " + target;
        GError* error = nullptr;
        const gboolean stored =
            secret_password_store_sync(orvane_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                       &error, "target", target.c_str(), nullptr);
        explicit_bzero(text.data(), text.size());
        if (error || !stored) return std::unexpected(secret_error(error));
        return {};
    }

    Result<bool> delete_secret(std::string_view key) override {
        const std::string target(key);
        GError* error = nullptr;
        const gboolean removed =
            secret_password_clear_sync(orvane_schema(), nullptr, &error, "target", target.c_str(), nullptr);
        if (error) return std::unexpected(secret_error(error));
        return removed != FALSE;
    }
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_store() {
    return make_bounded_secret_store(std::make_shared<LibsecretStore>());
}

}  // namespace orvane::platform
