/*
 * Fills a context with pointers to the built-in window settings, page assets and permissions on a
 * thread of its own with a large stack, and ends the process when the thread or the context fails.
 */
#include "generated_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/large_stack_thread.hpp"

namespace orvane::shell {

GeneratedContext obtain_generated_context() {
    GeneratedContext context;
    auto started =
        platform::run_on_thread_with_stack(kGeneratedContextStackBytes, kGeneratedContextThreadName, [&context] {
            try {
                context.main_window = &kMainWindow;
                context.assets = &PageAssetTable::embedded();
                context.permissions = &PermissionTable::builtin();
            } catch (const std::exception&) {
                std::fprintf(stderr, "%.*s\n", static_cast<int>(kContextCreationFailure.size()),
                             kContextCreationFailure.data());
                // _Exit runs no destructors or exit handlers and need not flush streams, so the
                // message is flushed first.
                std::fflush(stderr);
                std::_Exit(101);
            }
        });
    if (!started) {
        fatal(std::string(kThreadCreateFailure) + ": " + started.error().message());
    }
    return context;
}

}  // namespace orvane::shell
