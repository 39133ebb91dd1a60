// The simulated kernel values: the machine file's `sysctl` member. A name that the file does not
// hold, or holds with the other kind (a string asked for as an integer or the reverse), cannot be
// read.
#pragma once

#include <memory>

#include "platform/kernel_values.h"
#include "platform/sim/machine.h"

namespace orrery::sim {

class SimKernelValues final : public platform::KernelValues {
public:
    // `machine` must outlive this object.
    explicit SimKernelValues(const Machine& machine) : machine_(machine) {}
    // Keeps the machine it answers from (the process's machine of the moment, which a reload
    // replaces).
    explicit SimKernelValues(std::shared_ptr<const Machine> machine) : machine_(*machine), kept_(std::move(machine)) {}

    [[nodiscard]] std::optional<std::string> text(std::string_view name) const override;
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view name) const override;

private:
    const Machine& machine_;
    std::shared_ptr<const Machine> kept_;
};

}  // namespace orrery::sim
