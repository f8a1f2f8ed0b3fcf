// The pages' web process extension: a while after a page's document has loaded, the web process
// gives back the pages its start-up left resident (resident_pages.hpp), as the window process does
// for its own, and again whenever the window process says the pages have been quiet after use.
// WebKit loads it from the folder the pages' web context names; it holds no other code of the
// program.

#include <webkit2/webkit-web-extension.h>

#include <thread>

#include "shell/linux/resident_pages.hpp"

namespace {

guint g_pending_release = 0;

// On a thread of its own, away from the page's main thread: reading the mappings and handing them
// back takes tens of milliseconds. It touches nothing of WebKit's, so the process may end under it.
gboolean give_back_startup_pages(gpointer) {
    g_pending_release = 0;
    std::thread([] { (void)orvane::shell::release_startup_pages(); }).detach();
    return G_SOURCE_REMOVE;
}

// Each document load starts the wait again: both pages load within moments of each other.
void on_document_loaded(WebKitWebPage*, gpointer) {
    if (g_pending_release) g_source_remove(g_pending_release);
    g_pending_release =
        g_timeout_add_seconds(orvane::shell::kStartupPagesReleaseDelaySeconds, &give_back_startup_pages, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "document-loaded", G_CALLBACK(&on_document_loaded), nullptr);
}

// A pending start-up release does the same work, so it is done now instead.
gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), orvane::shell::kGiveBackPagesMessage) != 0) return FALSE;
    if (g_pending_release) g_source_remove(g_pending_release);
    (void)give_back_startup_pages(nullptr);
    return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(&on_message), nullptr);
}
