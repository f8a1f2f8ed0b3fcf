/*
 * Keeps the account's dependencies and passes them on when the page commands are registered.
 */
#include "orvane_account/module.hpp"

#include "orvane_account/account_commands.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::orvane_account {

AccountModule::AccountModule(AccountNeeds needs) : needs_(std::move(needs)) {}

void AccountModule::install(surfaces::Surfaces& surfaces) {
    // The shared pointers are copied, so needs_ stays whole after the call; `pages` is a plain
    // reference and must outlive this module.
    install_account_page_commands(surfaces.page_commands, needs_.pages, needs_.state, needs_.blocking,
                                  {.wechat = needs_.wechat,
                                   .settings = needs_.settings,
                                   .callback = needs_.callback,
                                   .main_thread = needs_.main_thread});
}

}  // namespace orvane::orvane_account
