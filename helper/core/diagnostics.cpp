/*
 * Facts are merged by source on the main thread, and each change is said and then published as a
 * freshly built dictionary. Only the pointer to that dictionary is shared with other threads, so
 * the mutex guards it alone and facts_ needs no lock.
 */
#include "helper/core/diagnostics.h"

#include <utility>

namespace orrery::helper {

std::string sourceLine(const std::string& source, const platform::SourceFact& fact) {
    if (fact.found) return source + ": found: " + fact.detail;
    std::string line = source + ": not found";
    if (!fact.detail.empty()) line += " (" + fact.detail + ")";
    if (!fact.fix.empty()) line += ": " + fact.fix;
    return line;
}

platform::ReplyDictionary sourcesDictionary(const platform::SourceFacts& facts) {
    platform::ReplyDictionary dictionary;
    for (const auto& [source, fact] : facts) {
        EntryMap entry{{kSourceFoundKey, Value(fact.found)}, {kSourceDetailKey, Value(fact.detail)}};
        if (!fact.found) entry.emplace(kSourceFixKey, Value(fact.fix));
        dictionary.emplace(source, std::move(entry));
    }
    return dictionary;
}

// Starts with an empty dictionary, not a null pointer, so a request that comes before the first
// update can still be answered.
SourceDiagnostics::SourceDiagnostics(Say say)
    : say_(std::move(say)), dictionary_(std::make_shared<const platform::ReplyDictionary>()) {}

void SourceDiagnostics::update(const platform::SourceFacts& facts) {
    bool changed = false;
    for (const auto& [source, fact] : facts) {
        auto it = facts_.find(source);
        if (it != facts_.end() && it->second == fact) continue;
        facts_.insert_or_assign(source, fact);
        changed = true;
        if (say_) say_(sourceLine(source, fact));
    }
    if (!changed) return;
    // Built from all the facts kept, not just those passed in, and before the lock is taken, so
    // readers wait only for the pointer's move. A reader holding the earlier dictionary keeps it
    // intact.
    auto dictionary = std::make_shared<const platform::ReplyDictionary>(sourcesDictionary(facts_));
    std::lock_guard lock(mutex_);
    dictionary_ = std::move(dictionary);
}

std::shared_ptr<const platform::ReplyDictionary> SourceDiagnostics::dictionary() const {
    std::lock_guard lock(mutex_);
    return dictionary_;
}

}  // namespace orrery::helper
