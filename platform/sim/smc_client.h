// The simulated controller: answers the three commands from the machine file's key list.
//
// Command 8 at an index past the list fails (notFound); commands 9 and 5 fail for a key that is not
// listed (notFound) or is one of `failingKeys` (ioError); a key listed twice answers from its first
// entry. Every exchange is counted, including failed ones, and a test can make chosen exchanges fail
// (ioError). A machine without an `smc` member has no controller: `open` fails, and every exchange
// fails with notOpen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/sim/machine.h"
#include "platform/smc_client.h"

namespace orrery::sim {

class SimSMCUserClient : public platform::SMCUserClient {
public:
    // What a test sees of one exchange when it decides whether to fail it.
    struct Exchange {
        std::uint64_t number;  // 1 for the first exchange of this client
        std::uint8_t command;
        std::uint32_t key;     // input key (commands 9 and 5)
        std::uint32_t index;   // input index (command 8)
    };
    using FailurePredicate = std::function<bool(const Exchange&)>;

    // Answers from a copy of the machine's controller.
    explicit SimSMCUserClient(const Machine& machine);
    // Answers from the process's machine as it is when the connection is opened, so a reloaded
    // machine file shows in the next connection.
    static std::unique_ptr<SimSMCUserClient> followingProcessMachine();

    [[nodiscard]] std::uint32_t open() override;
    [[nodiscard]] platform::SMCResult call(std::uint32_t selector, const platform::SMCParamBlock& input,
                                           platform::SMCParamBlock& output, std::size_t& outputSize) override;
    void close() override;

    // Exchanges for which `fail` returns true fail (replaces any earlier predicate).
    void failExchangesWhere(FailurePredicate fail) { fail_ = std::move(fail); }

    // Exchanges attempted so far, failed ones included; optionally only those of one command.
    [[nodiscard]] std::uint64_t exchangeCount() const { return exchanges_; }
    [[nodiscard]] std::uint64_t exchangeCount(platform::SMCCommand command) const;
    [[nodiscard]] bool isOpen() const { return handle_ != 0; }

private:
    void load(const Machine& machine);

    bool followsProcessMachine_ = false;
    std::weak_ptr<const Machine> loadedFrom_;  // the process machine last loaded, when following it
    std::optional<SmcMachine> smc_;
    std::unordered_map<std::string, std::size_t> firstIndex_;  // key -> its first entry
    FailurePredicate fail_;
    std::uint64_t exchanges_ = 0;
    std::uint64_t byCommand_[256] = {};
    std::uint32_t handle_ = 0;
    std::uint32_t nextHandle_ = 1;
};

}  // namespace orrery::sim
