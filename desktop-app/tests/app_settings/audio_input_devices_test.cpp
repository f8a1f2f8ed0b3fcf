// The Settings page's list of microphones through the real dispatcher on a runtime: the sound
// server's sources as records in its order, and its error text when it cannot be reached.
#include "app_settings/audio_input_devices.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>

#include "platform/testing/audio_fakes.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::app_settings {
namespace {

using platform::audio::AudioSource;
using surfaces::Json;

// Joins a real dispatcher to a runtime and turns its callback answer into a return value. The
// runtime is declared first, because the dispatcher's work is posted to its executor and it has to
// outlive the dispatcher.
struct ListingCall {
    Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    surfaces::PageCommandDispatcher dispatcher{
        [this](std::function<void()> work) { asio::post(runtime.executor(), std::move(work)); }};

    surfaces::CommandResult call() {
        Json args = Json::object();
        // The answer comes through a callback, so a promise carries it to the waiting test. The
        // arguments and the promise are locals lent by address; get() holds them in place until
        // the answer is there.
        std::promise<surfaces::CommandResult> answered;
        auto answer = answered.get_future();
        dispatcher.run_task(surfaces::PageCall{"main", "orvane://index.html", "list_audio_input_devices", &args},
                            [&answered](surfaces::CommandResult result) { answered.set_value(std::move(result)); });
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return answer.get();
    }
};

TEST(AudioInputDevicesCommand, AnswersTheSourcesInTheServersOrderOrItsErrorText) {
    // The order is not alphabetical, so a listing that sorted its names would fail. The set also
    // has a monitor source, which is listed and marked, and an empty description, which stays
    // empty.
    auto sources = std::make_shared<platform::fakes::FakeAudioSourceList>(std::vector<AudioSource>{
        {"alsa_input.usb-Desk_Mic-00.mono-fallback", "Desk Mic Mono", false},
        {"orvane_null.monitor", "Monitor of Null Output", true},
        {"bluez_input.00_11_22", "", false},
    });
    ListingCall listing;
    install_audio_input_device_commands(listing.dispatcher, sources, listing.runtime);
    ASSERT_TRUE(listing.dispatcher.provided("list_audio_input_devices"));
    // The command has to be in the table of page commands as well as installed on the dispatcher.
    ASSERT_NE(surfaces::find_page_command("list_audio_input_devices"), nullptr);

    auto listed = listing.call();
    ASSERT_TRUE(listed) << listed.error().dump();
    EXPECT_EQ(*listed, Json::parse(R"([
        {"name": "alsa_input.usb-Desk_Mic-00.mono-fallback", "description": "Desk Mic Mono", "monitor": false},
        {"name": "orvane_null.monitor", "description": "Monitor of Null Output", "monitor": true},
        {"name": "bluez_input.00_11_22", "description": "", "monitor": false}
    ])"));

    sources->set_sources({});
    auto none = listing.call();
    ASSERT_TRUE(none);
    // No sources is a success with an empty array, not null and not an error.
    EXPECT_EQ(*none, Json::array());

    sources->fail_listing("the audio server is unreachable: Connection refused");
    auto refused = listing.call();
    ASSERT_FALSE(refused);
    // The error is the bare text as a JSON string, with no object around it.
    EXPECT_EQ(refused.error(), Json("the audio server is unreachable: Connection refused"));
    // Two successful listings and the failed one make three.
    EXPECT_EQ(sources->listings(), 3u) << "every ask lists afresh";
}

}  // namespace
}  // namespace orvane::app_settings
