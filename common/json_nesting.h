// A check made on JSON text from outside before it is parsed: no array or object lies deeper than a
// limit. The parser and the destruction of what it builds then never meet a pathological depth (a
// file of a million "[" would otherwise exhaust the stack).
#pragma once

#include <string_view>

namespace orrery {

// True when no array or object in `bytes` lies deeper than `limit`. Brackets inside strings do not
// count. Malformed text may pass: the parser refuses it.
bool jsonNestingWithin(std::string_view bytes, int limit);

}  // namespace orrery
