/*
 * Serves two page commands, one describing the latest firmware image and one flashing it to a
 * connected RX83154 keyboard. Both follow the same chain: the source's configuration text is
 * parsed and validated, a vendor key is required, and the image is downloaded under a size cap and
 * checked against that key. The upgrade also looks for a listed keyboard before the download, and
 * after it compares the SHA-256 the user confirmed, probes the running version and flashes. The
 * commands run as blocking jobs over one shared service, whose atomic flag admits a single upgrade
 * at a time while info requests pass freely.
 */
#include "keyboard/firmware_update.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/logging.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "llm/small_services.hpp"
#include "net/http_client.hpp"
#include "net/tls_trust.hpp"
#include "platform/hid.hpp"
#include "surfaces/blocking_job.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::voice_keyboard {

namespace {

constexpr std::string_view kFirmwareLog = "keyboard::firmware";
constexpr std::string_view kFirmwareSourceUrlVariable = "ORVANE_RX83154_FIRMWARE_SOURCE_URL";
constexpr std::string_view kFirmwareVendorKeyVariable = "ORVANE_RX83154_FIRMWARE_VENDOR_KEY";
constexpr std::string_view kFirmwareCaFileVariable = "ORVANE_RX83154_FIRMWARE_CA_FILE";

// A variable set to empty text counts as unset, so the built-in value stays. The name is copied
// into a std::string because getenv needs a terminating null, which a string_view does not
// promise.
std::optional<std::string> firmware_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Only a failure to open yields none. A file that opens but holds nothing yields an empty text,
// which the service then treats as a key that was given.
std::optional<std::string> firmware_file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The pointer argument only picks the overload by type and is never read. Camel case turns
// source_url into "sourceUrl", the spelling firmware_config_text writes by hand, so the two must
// change together.
json::RecordSpec json_spec(const FirmwareConfig*) { return json::RecordSpec("FirmwareConfig").camel_case(); }
json::RecordSpec json_spec(const Rx83154FirmwareUpgradeResult*) {
    return json::RecordSpec("Rx83154FirmwareUpgradeResult").camel_case();
}
json::RecordSpec json_spec(const FirmwareUpdateProgress*) {
    return json::RecordSpec("FirmwareUpdateProgress").camel_case();
}

// The address goes through the JSON writer, so quotes and backslashes in it are escaped. The ids
// are the constants load_firmware_config compares with, so only the address can make this text be
// refused.
std::string firmware_config_text(std::string_view source_url) {
    std::string text = "{\r\n  \"sourceUrl\": ";
    text += json::value_to_text(nlohmann::json(std::string(source_url)));
    text += ",\r\n  \"vendorId\": " + std::to_string(keyboard::kRx83154FirmwareVendorId);
    text += ",\r\n  \"productId\": " + std::to_string(keyboard::kRx83154FirmwareProductId);
    text += "\r\n}\r\n";
    return text;
}

FirmwareSource program_firmware_source() {
    FirmwareSource source = built_in_firmware_source();
    // Only a test build may be pointed at another source (a loopback server and a test key).
    if (!platform::hid_simulator_hook_built()) return source;
    // Each variable is applied on its own; one that is unset leaves its part of the built-in
    // source as it was.
    if (auto url = firmware_env(kFirmwareSourceUrlVariable)) source.config_text = firmware_config_text(*url);
    if (auto key_file = firmware_env(kFirmwareVendorKeyVariable)) {
        // Once a key file is named, the built-in key is given up even when the file cannot be
        // read: the key becomes none, and images are then refused rather than checked against the
        // built-in key.
        source.vendor_key_pem = firmware_file_text(*key_file);
        if (!source.vendor_key_pem)
            ORVANE_LOG_WARN(kFirmwareLog, "[RX83154Firmware] vendor key file {} cannot be read", *key_file);
    }
    // Handed straight to the net layer instead of being carried in the returned source, so calling
    // this function has an effect beyond its result.
    if (auto ca = firmware_env(kFirmwareCaFileVariable)) net::set_extra_ca_file(*ca);
    return source;
}

// Gives the later steps what they rely on: a trimmed HTTPS address with a host and without
// credentials, and ids equal to the keyboard's constants. The first check that fails decides the
// message.
Result<ValidatedFirmwareConfig> load_firmware_config(std::string_view text) {
    auto config = json::from_text<FirmwareConfig>(text);
    if (!config) return fail("invalid RX83154 firmware config: " + config.error().message());
    ValidatedFirmwareConfig validated;
    validated.source_url = std::string(utf8::trim_white_space(config->source_url));
    // The ids come first: the configuration is for this keyboard or for none.
    if (config->vendor_id != keyboard::kRx83154FirmwareVendorId ||
        config->product_id != keyboard::kRx83154FirmwareProductId)
        return fail("RX83154 firmware target must be 28e9:3297");
    // The parser wants a full URI with a scheme, so a relative path fails here. Its result is a
    // view into validated.source_url, which must therefore stay unchanged while url is in use.
    auto url = boost::urls::parse_uri(validated.source_url);
    if (!url) return fail("RX83154 firmware sourceUrl is not a valid URL");
    // The scheme compares without case, as a URL parser normalises it.
    if (url->scheme_id() != boost::urls::scheme::https)
        return fail("RX83154 firmware sourceUrl must use HTTPS, except localhost in debug builds");
    // The password is tested separately because an address can carry one with an empty user name.
    if (!url->encoded_user().empty() || url->has_password())
        return fail("RX83154 firmware sourceUrl must not contain credentials");
    if (url->encoded_host().empty()) return fail("RX83154 firmware sourceUrl must include a host");
    // The port is not part of this, and percent-escapes stay as written. It is the host the update
    // info shows to the user.
    validated.host = std::string(url->encoded_host());
    validated.target = {config->vendor_id, config->product_id};
    return validated;
}

Result<keyboard::McubootFirmwareImage> download_firmware_image(const std::string& url,
                                                               const keyboard::FirmwareSigningKey* vendor_key) {
    const net::HttpClient client = net::HttpClientBuilder()
                                       .connect_timeout(std::chrono::seconds(10))
                                       .total_timeout(std::chrono::seconds(45))
                                       .max_response_bytes(kFirmwareDownloadCap)
                                       .build();
    auto response = client.get(url);
    // The client reports an exceeded cap as ordinary error text, so the case is recognised by
    // building the same text from the same cap. If the builder above and this comparison used
    // different limits, the user would get the generic download message instead.
    if (!response) {
        // The cap holds for the declared length and for what arrives.
        if (response.error().text() == net::reply_over_cap_text(kFirmwareDownloadCap))
            return fail("RX83154 firmware response exceeds the 2 MiB limit");
        return fail("download RX83154 firmware: " + response.error().text());
    }
    // Following a redirect would take the download to an address that load_firmware_config never
    // checked.
    if (response->status >= 300 && response->status < 400)
        return fail("download RX83154 firmware: HTTP status " + std::to_string(response->status) +
                    " is a redirect, which is not followed");
    if (response->status >= 400)
        return fail("download RX83154 firmware: HTTP status " + std::to_string(response->status));
    std::vector<std::uint8_t> bytes(response->body.begin(), response->body.end());
    // The body is emptied once its bytes are copied, so a second copy of up to 2 MiB need not stay
    // around during the check.
    response->body = {};
    return keyboard::check_firmware_image(std::move(bytes), vendor_key);
}

// The key is parsed once, and a parse failure is kept as text so that the service can still be
// built and each later fetch reports it. Key and error are never both set; with neither, no key
// was given. Nothing changes them afterwards, so concurrent commands read them without a lock.
FirmwareUpdateService::FirmwareUpdateService(FirmwareUpdateNeeds needs) : needs_(std::move(needs)) {
    if (!needs_.source.vendor_key_pem) return;
    auto key = keyboard::FirmwareSigningKey::from_pem(*needs_.source.vendor_key_pem);
    if (key)
        vendor_key_.emplace(std::move(*key));
    else
        vendor_key_error_ = key.error().message();
}

// A percentage above 100 is cut, so 130 goes out as 100. The "transferring" phase reaches the
// pages but not the log.
void FirmwareUpdateService::report(std::string_view phase, std::uint8_t percent) const {
    FirmwareUpdateProgress progress{std::string(phase), std::min<std::uint8_t>(percent, 100)};
    if (phase != "transferring")
        ORVANE_LOG_INFO(kFirmwareLog, "[RX83154Firmware] phase={} progress={}", progress.phase, progress.progress);
    needs_.emit_progress(progress);
}

Result<keyboard::McubootFirmwareImage> FirmwareUpdateService::fetch(const ValidatedFirmwareConfig& config) const {
    // Without the vendor's key no image can be proved, so none is even downloaded; a key that
    // could not be read proves nothing either. Nothing is said of the key at start: the check
    // that fails here, with a keyboard connected, logs its failure.
    if (vendor_key_error_) return fail(*vendor_key_error_);
    // Reached without a key only when none was given: one that failed to parse has already
    // returned its own error.
    if (!vendor_key_) return fail(std::string(keyboard::firmware_vendor_key_missing_text));
    return download_firmware_image(config.source_url, vendor_key());
}

Result<void> FirmwareUpdateService::keyboard_connected(const ValidatedFirmwareConfig& config) const {
    // Only listed, never opened: a keyboard in its application or already in its bootloader counts.
    auto listing = needs_.hid.enumerate();
    // A listing that fails keeps its own error, so it is not mistaken for a listing without the
    // keyboard.
    if (!listing) return std::unexpected(listing.error());
    if (keyboard::collect_dfu_application_devices(*listing, config.target.vendor_id, config.target.product_id)
            .empty() &&
        keyboard::collect_dfu_bootloader_devices(*listing, config.target.vendor_id, config.target.product_id).empty())
        return fail(std::string(kNoFirmwareKeyboardText));
    return {};
}

Result<Rx83154FirmwareUpdateInfo> FirmwareUpdateService::update_info() const {
    // What the latest image is can be seen with no keyboard plugged in: nothing here asks for it,
    // nor waits for an upgrade. Only the upgrade needs the keyboard there.
    const ValidatedFirmwareConfig config = ORVANE_TRY(load_firmware_config(needs_.source.config_text));
    // The whole image is downloaded and checked just to describe it, so what the user sees has
    // passed the same checks an upgrade applies. The bytes are then dropped.
    const keyboard::McubootFirmwareImage image = ORVANE_TRY(fetch(config));
    ORVANE_LOG_INFO(kFirmwareLog, "[RX83154Firmware] latest image version={} size={} sha256={}", image.version.fmt(),
                    image.bytes.size(), image.sha256_hex);
    // The digest is passed as a view into image, which stays alive until the record has copied it.
    return build_firmware_update_info(config.target, config.host,
                                      {image.version, image.bytes.size(), image.sha256_hex});
}

// The order is configuration, keyboard presence, download and check, confirmation, probe, flash. A
// failure at any step returns at once, so the flash starts only after all the others have
// succeeded.
Result<Rx83154FirmwareUpgradeResult> FirmwareUpdateService::upgrade(std::string_view expected_sha256) {
    // Tried, never waited for: a second upgrade is refused, not queued.
    if (upgrading_.exchange(true)) return fail("an RX83154 firmware upgrade is already running");
    // Declared after the exchange has succeeded, so a refused call does not clear the flag of the
    // upgrade that is running. From here on the destructor clears it on each way out, errors and
    // exceptions included.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{upgrading_};

    const ValidatedFirmwareConfig config = ORVANE_TRY(load_firmware_config(needs_.source.config_text));
    // Asked before the download, so a user without a keyboard attached gets that answer without
    // waiting for the image.
    ORVANE_TRY(keyboard_connected(config));
    report("downloading", 2);
    const keyboard::McubootFirmwareImage image = ORVANE_TRY(fetch(config));
    report("validating", 4);
    // This image was downloaded anew, and the source may have published another since the info was
    // shown. Comparing digests ties the flash to the image the user confirmed.
    ORVANE_TRY(llm::verify_confirmed_firmware_sha256(expected_sha256, image.sha256_hex));
    Rx83154FirmwareUpgradeResult result;
    result.firmware_version = image.version.fmt();
    result.size = image.bytes.size();
    result.sha256 = image.sha256_hex;
    report("matching_device", 5);
    // The probe talks to the device through the HID library; whatever it throws is the probe's
    // own failure, said as such (a throw while flashing is the whole upgrade's).
    Result<keyboard::DfuVersionProbeResult> probed = fail("RX83154 device probe did not run");
    try {
        probed = keyboard::probe_dfu_device_version(needs_.hid, needs_.gate, config.target.vendor_id,
                                                    config.target.product_id);
    } catch (const std::exception& e) {
        return fail(std::string("RX83154 device probe task failed: ") + e.what());
    } catch (...) {
        return fail("RX83154 device probe task failed: unknown exception");
    }
    // An error the probe returned leaves here with its own text; only a throw gets the "task
    // failed" wording.
    const auto probe = ORVANE_TRY(std::move(probed));
    // Taken from the probe before the flash, since afterwards the old version can no longer be
    // read from the keyboard.
    result.previous_device_version = probe.version.fmt();
    const keyboard::DfuProgress progress = [this](std::string_view phase, std::uint8_t percent) {
        report(phase, percent);
    };
    ORVANE_TRY(keyboard::run_rx83154_firmware_update(needs_.hid, needs_.gate, config.target.vendor_id,
                                                     config.target.product_id, image, progress, needs_.timings));
    ORVANE_LOG_INFO(kFirmwareLog, "[RX83154Firmware] firmware {} written over {}", result.firmware_version,
                    result.previous_device_version);
    return result;
}

// The handlers hold the service and runtime by reference, so both must outlive the dispatcher's
// use of them.
void install_firmware_page_commands(surfaces::PageCommandDispatcher& dispatcher, FirmwareUpdateService& service,
                                    Runtime& runtime) {
    dispatcher.provide_task("get_rx83154_firmware_update_info", [&service, &runtime](surfaces::CommandInvocation,
                                                                                     surfaces::ReplyFn reply) {
        surfaces::reply_from_blocking_job(
            runtime, "RX83154 firmware update info", std::move(reply), [&service]() -> surfaces::CommandResult {
                auto info = service.update_info();
                if (!info) {
                    ORVANE_LOG_WARN(kFirmwareLog, "[RX83154Firmware] update info failed: {}", info.error().message());
                    return std::unexpected(surfaces::Json(info.error().message()));
                }
                // The info is already JSON text in its fixed field order and is passed on as such,
                // whereas the upgrade below returns a JSON value.
                return surfaces::written_in_order(write_firmware_update_info(*info));
            });
    });
    dispatcher.provide_task("upgrade_rx83154_firmware_from_config",
                            [&service, &runtime](surfaces::CommandInvocation call, surfaces::ReplyFn reply) {
                                // Read before the job starts, so a missing or wrongly typed digest
                                // is answered at once and nothing is downloaded.
                                auto expected = surfaces::read_argument<std::string>(call, "expectedSha256");
                                if (!expected) {
                                    reply(std::unexpected(expected.error()));
                                    return;
                                }
                                // The job owns its copy of the digest because it runs after this
                                // handler has returned, and upgrade takes only a view.
                                surfaces::reply_from_blocking_job(
                                    runtime, "RX83154 firmware upgrade", std::move(reply),
                                    [&service, expected = std::move(*expected)]() -> surfaces::CommandResult {
                                        auto result = service.upgrade(expected);
                                        if (!result) {
                                            ORVANE_LOG_WARN(kFirmwareLog, "[RX83154Firmware] upgrade failed: {}",
                                                            result.error().message());
                                            return std::unexpected(surfaces::Json(result.error().message()));
                                        }
                                        return json::to_value(*result);
                                    });
                            });
}

}  // namespace orvane::voice_keyboard
