// The simulated controller, answering exchanges from the machine file's key list.
#include "platform/sim/smc_client.h"

#include <algorithm>
#include <cstring>

namespace orrery::sim {

using platform::fourCharacterCode;
using platform::fourCharacterString;

// Answers controller exchanges from an in-memory copy of a machine's key list. Loading fills the
// copy and an index by key; open hands out a handle, first reloading if the client follows the
// process's machine. Each call is counted, then checked for an open handle, valid arguments and a
// forced failure, in that order, before a reply is built.
SimSMCUserClient::SimSMCUserClient(const Machine& machine) { load(machine); }

std::unique_ptr<SimSMCUserClient> SimSMCUserClient::followingProcessMachine() {
    const auto machine = currentMachine();
    auto client = std::make_unique<SimSMCUserClient>(*machine);
    client->followsProcessMachine_ = true;
    // Remembered so that the first open does not copy the same machine again.
    client->loadedFrom_ = machine;
    return client;
}

void SimSMCUserClient::load(const Machine& machine) {
    smc_ = machine.smc;
    // Cleared before the early return, so no index outlives its key list.
    firstIndex_.clear();
    if (!smc_) return;
    // emplace keeps an existing entry: a key listed at 0 and 3 stays mapped to 0.
    for (std::size_t i = 0; i < smc_->keys.size(); ++i) firstIndex_.emplace(smc_->keys[i].key, i);
}

std::uint32_t SimSMCUserClient::open() {
    // A reloaded machine file is a new machine; the same one is not copied again.
    if (followsProcessMachine_ && handle_ == 0) {
        // A reloaded machine file is a new machine (the old one may be gone); the same one is not
        // copied again.
        const auto machine = currentMachine();
        // Once the old machine is freed, lock() gives null, which differs from the current one.
        if (machine != loadedFrom_.lock()) {
            load(*machine);
            loadedFrom_ = machine;
        }
    }
    if (!smc_) return 0;
    // Opening twice returns the same handle; closing and reopening gives the next, 1 then 2.
    if (handle_ == 0) handle_ = nextHandle_++;
    return handle_;
}

void SimSMCUserClient::close() { handle_ = 0; }

std::uint64_t SimSMCUserClient::exchangeCount(platform::SMCCommand command) const {
    return byCommand_[static_cast<std::uint8_t>(command)];
}

platform::SMCResult SimSMCUserClient::call(std::uint32_t selector, const platform::SMCParamBlock& input,
                                           platform::SMCParamBlock& output, std::size_t& outputSize) {
    using platform::SMCResult;
    ++exchanges_;
    // The table has 256 slots, so even an unknown command byte stays in range.
    ++byCommand_[input.command];
    const Exchange exchange{exchanges_, input.command, input.key, input.index};
    if (handle_ == 0 || !smc_) return SMCResult::notOpen;
    if (selector != platform::kSMCUserClientSelector || outputSize != sizeof(platform::SMCParamBlock))
        return SMCResult::badArgument;
    if (fail_ && fail_(exchange)) return SMCResult::ioError;

    platform::SMCParamBlock reply{};
    switch (static_cast<platform::SMCCommand>(input.command)) {
    case platform::SMCCommand::keyAtIndex: {
        if (input.index >= smc_->keys.size()) return SMCResult::notFound;
        reply.key = fourCharacterCode(smc_->keys[input.index].key);
        break;
    }
    case platform::SMCCommand::readKeyInfo:
    case platform::SMCCommand::readBytes: {
        const std::string key = fourCharacterString(input.key);
        const auto found = firstIndex_.find(key);
        if (found == firstIndex_.end()) return SMCResult::notFound;
        // Tested after the lookup, so a failing key that is not listed gives notFound.
        if (smc_->failingKeys.contains(key)) return SMCResult::ioError;
        const SmcKey& entry = smc_->keys[found->second];
        reply.key = input.key;
        if (input.command == static_cast<std::uint8_t>(platform::SMCCommand::readKeyInfo)) {
            reply.dataSize = static_cast<std::uint32_t>(entry.bytes.size());
            reply.dataType = fourCharacterCode(entry.type);
        } else {
            // A 40-byte value reports dataSize 40 but only its first 32 bytes are copied. An empty
            // one skips memcpy, whose pointers must not be null even for zero bytes.
            const std::size_t n = std::min(entry.bytes.size(), sizeof reply.bytes);
            if (n > 0) std::memcpy(reply.bytes, entry.bytes.data(), n);
        }
        break;
    }
    default:
        return SMCResult::badArgument;
    }
    // Written last, so one block can serve as both input and output.
    output = reply;
    outputSize = sizeof(platform::SMCParamBlock);
    return SMCResult::success;
}

}  // namespace orrery::sim
