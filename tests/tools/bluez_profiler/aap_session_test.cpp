// The real session code against fake headphones on SEQPACKET socket pairs: one table of scripts,
// and the parallel run of several headphones. Bounds are shortened so that the silent cases end
// quickly; the outcome says why a session ended, so "at once" is shown by the reason, not a clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>

#include "tests/tools/bluez_profiler/aap_frames.h"
#include "tests/tools/bluez_profiler/fake_headphone.h"
#include "tools/bluez_profiler/aap_session.h"

namespace orrery::bluez {
namespace {

using End = AapOutcome::End;
using test::FakeHeadphone;
using test::HeadphoneScript;

// The longer bound, 600 ms, has to stay below the 3 s for which the headphones of the parallel
// test wait for each other: asked one after the other, the first would then end without levels
// instead of passing late.
constexpr AapTimings kShort{std::chrono::milliseconds(150), std::chrono::milliseconds(600)};

// Levels of a two-piece headphone. The fourth field, the level of a single body, stays empty, so
// the single-body rows below build their AapBatteries directly.
AapBatteries parts(std::optional<std::uint8_t> left, std::optional<std::uint8_t> right, std::optional<std::uint8_t> caseLevel) {
    return {left, right, caseLevel, std::nullopt};
}

TEST(AapSession, ScriptsOfFakeHeadphones) {
    // The same battery frame without its last byte. Alone it must leave the session waiting until
    // its time is up; followed by a valid frame it must not keep that one from being read.
    const std::string truncated = test::kAirPodsProCharging.substr(0, test::kAirPodsProCharging.size() - 1);
    struct Case {
        const char* name;
        HeadphoneScript script;
        End end;
        std::optional<AapBatteries> batteries;
        std::size_t hostFrames;  // the handshake, two filters, and the filter again when re-sent
    };
    // A row with 3 host frames ends before the filter is repeated: handshake, first filter, second
    // filter. The silent peer gets 4, because the session sends the second filter once more before
    // it gives up. Script fields a row leaves out keep their defaults, so an empty script receives
    // and never sends.
    const std::vector<Case> cases = {
        {"captured AirPods Pro", {.frames = {test::kConnectResponse, test::kAirPodsProCharging}}, End::Battery, parts(100, 100, 12), 3},
        {"captured AirPods Max", {.frames = {test::kAirPodsMaxSingle}}, End::Battery, AapBatteries{{}, {}, {}, 93}, 3},
        {"captured, right and case away", {.frames = {test::kLeftOnlyRightAndCaseAway}}, End::Battery, parts(99, {}, {}), 3},
        {"captured, right first", {.frames = {test::kRightListedFirst}}, End::Battery, parts(100, 100, 82), 3},
        {"captured, optimised charging", {.frames = {test::kOptimisedCharging}}, End::Battery, parts(80, 79, 48), 3},
        {"noise first, a 950-byte message among it",
         {.frames = {test::kConnectResponse, test::kListeningMode, test::kListeningMode, test::kEarStateInCase, test::kRole,
           test::kConnectionState, test::customMessage(950), test::kOptimisedCharging}},
         End::Battery, parts(80, 79, 48), 3},
        {"battery frame only after the filter is sent again", {.frames = {test::kAirPodsProCharging}, .afterRefilter = true},
         End::Battery, parts(100, 100, 12), 4},
        {"silent peer", {}, End::TimedOut, std::nullopt, 4},
        {"Disconnect frame", {.frames = {test::kDisconnect}}, End::Disconnected, std::nullopt, 3},
        {"refused Connect Response", {.frames = {test::bytes("010004000100010002000000000000000000")}}, End::Refused, std::nullopt, 3},
        {"malformed battery frame, nothing after", {.frames = {truncated}}, End::TimedOut, std::nullopt, 4},
        {"malformed battery frame, then a valid one", {.frames = {truncated, test::kAirPodsMaxSingle}}, End::Battery,
         AapBatteries{{}, {}, {}, 93}, 3},
        {"hangs up after noise", {.frames = {test::kEarStateInCase}, .hangUp = true}, End::Closed, std::nullopt, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHeadphone headphone(c.script);
        auto channel = headphone.takeChannel();
        // The channel can be handed over just once, which is enough for one address. The outcome
        // is copied out of the returned map, since that temporary is gone at the end of the
        // statement.
        const AapOutcome outcome = readAapBatteries({"18:3F:70:72:C1:68"}, [&](const std::string&, Deadline) {
            return std::move(channel);
        }, kShort).at("18:3F:70:72:C1:68");
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.batteries, c.batteries);
        // The fake records frames on its own thread, so the last ones may still be unread when the
        // session returns. Waiting for the end makes the error and the frame count below final.
        ASSERT_TRUE(headphone.waitUntilEnded()) << "the session closed its channel";
        EXPECT_EQ(headphone.protocolError(), "");
        EXPECT_EQ(headphone.hostFrames().size(), c.hostFrames);
    }
}

TEST(AapSession, ConnectFailureIsAnOutcome) {
    // A factory that returns null stands for a failed connection. The address must still have an
    // entry in the result, or at() would throw.
    const auto outcomes = readAapBatteries({"18:3F:70:72:C1:68"}, [](const std::string&, Deadline) { return nullptr; }, kShort);
    EXPECT_EQ(outcomes.at("18:3F:70:72:C1:68").end, End::ConnectFailed);
    EXPECT_EQ(outcomes.at("18:3F:70:72:C1:68").batteries, std::nullopt);
}

// Two headphones answer only once both sessions have begun: a run one after the other would time
// the first out.
TEST(AapSession, HeadphonesAreAskedInParallel) {
    // Declared before the headphones, because their threads use these variables through the
    // callback: the fakes are destroyed first and join their threads while the variables still
    // exist.
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    // A meeting point for two threads. Each script holds its own copy of this lambda, but the
    // captures are references, so both copies count in the same variable. The wait is bounded, so
    // a partner that never comes gives a failed check and not a hung test.
    auto together = [&] {
        std::unique_lock lock(mutex);
        ++arrived;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(3), [&] { return arrived == 2; });
    };
    std::map<std::string, std::unique_ptr<FakeHeadphone>> headphones;
    headphones["A"] = std::make_unique<FakeHeadphone>(HeadphoneScript{.frames = {test::kAirPodsProCharging}, .beforeFrames = together});
    headphones["B"] = std::make_unique<FakeHeadphone>(HeadphoneScript{.frames = {test::kAirPodsMaxSingle}, .beforeFrames = together});
    // C connects but stays silent, and D below has no fake at all, so one run covers two answers,
    // a timeout and a failed connection.
    headphones["C"] = std::make_unique<FakeHeadphone>(HeadphoneScript{});
    std::map<std::string, std::unique_ptr<AapChannel>> channels;
    for (auto& [address, headphone] : headphones) channels[address] = headphone->takeChannel();

    // Handing over a channel empties that address's entry but leaves the map's structure alone, so
    // lookups for different addresses do not disturb each other.
    const auto outcomes = readAapBatteries({"A", "B", "C", "D"}, [&](const std::string& address, Deadline) {
        auto it = channels.find(address);
        return it == channels.end() ? nullptr : std::move(it->second);
    }, kShort);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes.at("A").batteries, parts(100, 100, 12));
    EXPECT_EQ(outcomes.at("B").batteries, (AapBatteries{{}, {}, {}, 93}));
    EXPECT_EQ(outcomes.at("C").end, End::TimedOut);
    EXPECT_EQ(outcomes.at("D").end, End::ConnectFailed);
}

}  // namespace
}  // namespace orrery::bluez
