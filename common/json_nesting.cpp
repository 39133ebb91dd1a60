/*
 * Scans the bytes once with a counter and two flags, without recursion or allocation.
 */
#include "common/json_nesting.h"

namespace orrery {

bool jsonNestingWithin(std::string_view bytes, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            // An escaped quote is consumed here, so it cannot end the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            // With limit 2, the third bracket of "[[[" fails.
            if (++depth > limit) return false;
            break;
        case ']':
        case '}': --depth; break;
        default: break;
        }
    }
    return true;
}

}  // namespace orrery
