// The in-process benchmarks' main: each program figure against its bare peer of the same run.

#include <array>

#include "against_peer.hpp"

namespace {

constexpr std::array kInProcessGoals{
    // One appended transcript line: the refresh against reading that line's bytes alone.
    orvane::bench::PeerGoal{"BM_ClaudeTranscriptAppendedLineRefresh", "BM_ClaudeAppendedBytesReadWholeFileAlone", "",
                            2.0},
    // A blocking hook through the bridge and the daemon, against starting an empty C program.
    orvane::bench::PeerGoal{"BM_BridgeHookRun", "BM_EmptyCProgram", "", 1.5},
    // A wake-and-verify step against its two desktop calls made directly.
    orvane::bench::PeerGoal{"BM_WakeAndVerifyStep", "BM_WakeAndVerifyDirect", "", 1.2},
    // The keymap command of 82 keys against the driver's bare write of the same keys.
    orvane::bench::PeerGoal{"BM_WriteOrvaneKeymapThroughDispatcher", "BM_Rx83154BareKeymapWrite", "", 1.2},
    // One runtime status-lighting update (its four writes) against one bare key lighting write.
    orvane::bench::PeerGoal{"BM_RuntimeStatusLightingUpdate", "BM_Rx83154BareKeyLightingWrite", "", 4.0},
    // The settings values read in their object and array forms, against parsing their bytes alone.
    orvane::bench::PeerGoal{"BM_FormsDictionaryRead/0", "BM_FormsDictionaryPlainParse/0", "", 2.0},
    orvane::bench::PeerGoal{"BM_FormsDictionaryRead/1", "BM_FormsDictionaryPlainParse/1", "", 2.0},
    orvane::bench::PeerGoal{"BM_FormsCloudVoiceRead/0", "BM_FormsCloudVoicePlainParse/0", "", 2.0},
    orvane::bench::PeerGoal{"BM_FormsCloudVoiceRead/1", "BM_FormsCloudVoicePlainParse/1", "", 2.0},
};

}  // namespace

int main(int argc, char** argv) { return orvane::bench::run_against_peers(argc, argv, kInProcessGoals); }
