/*
 * Puts the voice inbox, dictionary and memory procedures on the local API's router, leaving a name
 * unprovided when the object behind it is null. The router itself must already exist, since it is
 * dereferenced unchecked.
 */
#include "program/api_domains_setup.hpp"

#include "api_domains/voice_domains.hpp"
#include "surfaces/procedures.hpp"
#include "program/local_api_setup.hpp"

namespace orvane::app {

void install_api_domains(LocalApiSetup& local_api, const StateRegistry& /*registry*/, Runtime& runtime,
                         ApiDomainNeighbours neighbours) {
    auto& router = *local_api.router;
    if (neighbours.inbox) router.provide("voiceInbox", api_domains::voice_inbox_procedures(runtime, neighbours.inbox));
    // Dictionary and memory share one personalization runtime, so they appear or stay away
    // together.
    if (neighbours.personalization) {
        router.provide("voiceDictionary", api_domains::voice_dictionary_procedures(neighbours.personalization));
        router.provide("voiceMemory", api_domains::voice_memory_procedures(neighbours.personalization));
    }
}

}  // namespace orvane::app
