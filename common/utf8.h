// UTF-8 checks and repairs for text that comes from outside (kernel strings, device names, desktop
// entries, BlueZ properties, the watch file) before it is kept, shown or sent.
//
// Well-formed means what Unicode calls well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF. Repairs replace each maximal ill-formed subpart with U+FFFD, as Unicode
// recommends, so a text with one bad byte keeps all its good characters.
#pragma once

#include <string>
#include <string_view>

namespace orrery::utf8 {

// U+FFFD REPLACEMENT CHARACTER, encoded.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

[[nodiscard]] bool isValid(std::string_view text);

// `text` with every ill-formed subpart replaced.
[[nodiscard]] std::string repaired(std::string_view text);

// `text` as a D-Bus string can carry it: well-formed, with no NUL and no noncharacter (U+FDD0 to
// U+FDEF and the last two code points of every plane), each of which sd-bus refuses and which would
// make a whole message fail to marshal. Each offending character or subpart becomes U+FFFD.
[[nodiscard]] std::string forDbus(std::string_view text);
// Whether `text` is such a string already (forDbus would leave it as it is).
[[nodiscard]] bool isValidForDbus(std::string_view text);

}  // namespace orrery::utf8
