/*
 * Restores the account state on the blocking executor while the caller waits at most `bound`, so a
 * silent secret store delays the start without stopping it.
 */
#include "orvane_account/account_startup.hpp"

#include <boost/asio/post.hpp>
#include <future>

#include "base/logging.hpp"
#include "server_addresses/server_addresses.hpp"

namespace orvane::orvane_account {

std::shared_ptr<OrvaneAccountState> restore_account_state(std::shared_ptr<SecureCredentialStore> store,
                                                          const boost::asio::any_io_executor& blocking,
                                                          std::chrono::milliseconds bound) {
    // Shared with the posted task, which may finish after this function has returned and still
    // needs a promise to set.
    auto promise = std::make_shared<std::promise<std::shared_ptr<OrvaneAccountState>>>();
    auto restored = promise->get_future();
    // The executor must run this on another thread; on the waiting one the answer could not arrive
    // before the bound ran out.
    boost::asio::post(blocking,
                      [store, promise] { promise->set_value(OrvaneAccountState::hydrate_from_secure_store(store)); });
    std::shared_ptr<OrvaneAccountState> state;
    if (restored.wait_for(bound) == std::future_status::ready) {
        state = restored.get();
    } else {
        // The late answer is dropped: this run stays signed out until the user signs in.
        ORVANE_LOG_WARN("orvane_account",
                        "[OrvaneAccount] Secure credential hydration failed: the secret store did not answer "
                        "within {} s; starting signed out",
                        std::chrono::duration_cast<std::chrono::seconds>(bound).count());
        // Keeps the same store, so a later sign-in is still saved there.
        state = std::make_shared<OrvaneAccountState>(store, std::nullopt);
    }
    return state;
}

}  // namespace orvane::orvane_account
