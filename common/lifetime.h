// The one rule for callbacks that may outlive the object that handed them out (timers, event
// observers, completions of runs, work posted to a run loop): the object owns a Lifetime, declared
// as its last member so that it ends first, and wraps every such callback with guard(). A guarded
// callback that runs after its owner is gone does nothing.
//
// Guarded callbacks are checked and run on the owner's thread (the run loop's); a Lifetime is not a
// way to share an object between threads.
//
//   class Monitor {
//       ...
//       Lifetime lifetime_;  // last
//   };
//   loop.scheduleRepeating(120, lifetime_.guard([this] { refresh(); }));
#pragma once

#include <memory>
#include <utility>

namespace orrery {

class Lifetime {
public:
    Lifetime() : alive_(std::make_shared<char>(0)) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // `f` wrapped so that it runs only while this Lifetime exists. The wrapper takes the same
    // arguments as `f` and returns nothing.
    template <typename F>
    [[nodiscard]] auto guard(F f) const {
        return [alive = std::weak_ptr<char>(alive_), f = std::move(f)](auto&&... args) mutable {
            if (alive.expired()) return;
            f(std::forward<decltype(args)>(args)...);
        };
    }

private:
    std::shared_ptr<char> alive_;
};

}  // namespace orrery
