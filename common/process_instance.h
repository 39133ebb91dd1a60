// The one process-wide instance of a class (the helper's server, collectors and readers), built on
// first use by a thread-safe one-time initialisation and kept until the process ends.
//
// A program's composition root says how each instance is built (install) before anything asks for
// one; the class's `shared()` returns ProcessInstance<T>::get(). Asking for an instance that no
// factory was installed for is a programming error and ends the process.
//
// Tests build their own instances through the classes' constructors; only a test of a program's
// composition root uses these slots, in a process of its own.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace orrery {

template <typename T>
class ProcessInstance {
public:
    using Factory = std::function<std::unique_ptr<T>()>;

    // How the instance will be built. Call before the first get(), on the main thread.
    static void install(Factory factory) { slot().factory = std::move(factory); }

    // The instance, built by the installed factory on the first call.
    static T& get() {
        Slot& s = slot();
        std::call_once(s.once, [&s] {
            if (!s.factory) std::abort();
            s.instance = s.factory();
        });
        return *s.instance;
    }

private:
    struct Slot {
        Factory factory;
        std::once_flag once;
        std::unique_ptr<T> instance;
    };
    static Slot& slot() {
        static Slot s;
        return s;
    }
};

}  // namespace orrery
