/*
 * Reads and writes freedesktop desktop entries, and the command lines in their Exec values.
 * Parsing checks the entire text and rejects it on the first error, but keeps only the main
 * group's keys, still escaped; the accessors resolve escapes when a value is asked for. Exec has a
 * second layer of quoting on top: reading goes through string() and then parseExec(), writing
 * through quoteExecArgument() and then formatDesktopEntry(). Failures come back as nullopt,
 * without a reason.
 */
#include "platform/linux/desktop_entry.h"

#include "common/utf8.h"

#include <set>

namespace orrery::platform {

namespace {

constexpr std::string_view kMainGroup = "Desktop Entry";

}  // namespace

namespace {

bool isControl(char c) {
    // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would pass for control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool isKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool isLocaleCharacter(char c) { return isKeyCharacter(c) || c == '_' || c == '@' || c == '.'; }

// Key[locale], the locale part optional.
bool isKey(std::string_view key) {
    // Accepts "Name" and "Name[sr@latin]", but neither "[de]", which has no name, nor "Name[]",
    // which has an empty locale.
    const auto open = key.find('[');
    const std::string_view name = key.substr(0, open);
    if (name.empty()) return false;
    for (char c : name)
        if (!isKeyCharacter(c)) return false;
    if (open == std::string_view::npos) return true;
    const std::string_view locale = key.substr(open + 1);
    // The locale still carries its ']', so two characters is the least that holds a real one.
    if (locale.size() < 2 || locale.back() != ']') return false;
    for (char c : locale.substr(0, locale.size() - 1))
        if (!isLocaleCharacter(c)) return false;
    return true;
}

bool isGroupName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c == '[' || c == ']' || isControl(c)) return false;
    return true;
}

// Resolves the string escapes ("\;", a ';' inside a list element, included). Absent on an escape
// the format does not define.
std::optional<std::string> unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        // A backslash at the very end has nothing to escape.
        if (++i == raw.size()) return std::nullopt;
        switch (raw[i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        case ';': out += ';'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace

// The view points into this entry's own storage and must not outlive it. Escapes are still in
// place.
std::optional<std::string_view> DesktopEntry::raw(std::string_view key) const {
    const auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::optional<std::string> DesktopEntry::string(std::string_view key) const {
    const auto value = raw(key);
    if (!value) return std::nullopt;
    return unescape(*value);
}

// Only the exact words count: "True", "1" and an absent key all give nullopt, so callers cannot
// tell a bad value from a missing one.
std::optional<bool> DesktopEntry::boolean(std::string_view key) const {
    const auto value = raw(key);
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

// Splits before unescaping, since afterwards an escaped ';' would look like a separator. The value
// a;b\;c; gives "a" and "b;c".
std::optional<std::vector<std::string>> DesktopEntry::stringList(std::string_view key) const {
    const auto value = raw(key);
    if (!value) return std::nullopt;
    std::vector<std::string> list;
    std::size_t start = 0;
    // Runs one step past the last character, so an element without a final ';' is still taken.
    for (std::size_t i = 0; i <= value->size(); ++i) {
        if (i < value->size() && (*value)[i] == '\\') {
            ++i;  // the escaped character is part of the element
            continue;
        }
        if (i < value->size() && (*value)[i] != ';') continue;
        // This also makes an empty value an empty list, while ";" alone gives one empty element.
        if (i == value->size() && start == i) break;  // after a final ';'
        auto element = unescape(value->substr(start, i - start));
        if (!element) return std::nullopt;
        list.push_back(std::move(*element));
        start = i + 1;
    }
    return list;
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text) {
    // The required final newline guarantees that the find('\n') in the loop succeeds for each
    // line.
    if (text.empty() || text.back() != '\n' || !utf8::isValid(text)) return std::nullopt;
    DesktopEntry entry;
    std::set<std::string, std::less<>> groups;
    std::set<std::string, std::less<>> groupKeys;
    std::optional<std::string> group;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // Raw control characters are refused even in comments, tab excepted. This includes '\r',
        // so text with CRLF line ends does not parse.
        for (char c : line)
            if (isControl(c) && c != '\t') return std::nullopt;
        const std::string_view content = trimLeft(line);
        if (content.empty() || content.front() == '#') continue;
        if (content.front() == '[') {
            const std::string_view header = trimRight(content);
            if (header.size() < 2 || header.back() != ']') return std::nullopt;
            const std::string_view name = header.substr(1, header.size() - 2);
            if (!isGroupName(name)) return std::nullopt;
            // The main group has to come first; only comments and blank lines may stand before it.
            if (groups.empty() && name != kMainGroup) return std::nullopt;
            // A group may appear only once; a repeated header fails instead of being merged.
            if (!groups.emplace(name).second) return std::nullopt;
            group = std::string(name);
            // Keys need to be unique only within their group, so the same key may return in the
            // next one.
            groupKeys.clear();
            continue;
        }
        const auto equals = content.find('=');
        if (equals == std::string_view::npos || !group) return std::nullopt;
        // Blanks around '=' are dropped, but those at the end of the value are kept: "Name = Foo "
        // stores "Foo ".
        const std::string_view key = trimRight(content.substr(0, equals));
        const std::string_view value = trimLeft(content.substr(equals + 1));
        // The unescaped result is thrown away here; the check ensures that stored values have no
        // bad escape when an accessor reads them.
        if (!isKey(key) || !unescape(value)) return std::nullopt;
        if (!groupKeys.emplace(key).second) return std::nullopt;
        // Other groups, such as actions, must be well formed too, but their keys are not kept.
        if (*group == kMainGroup) entry.keys_.emplace(std::string(key), std::string(value));
    }
    // Reached without a main group when the text holds nothing but comments and blank lines.
    if (!groups.contains(kMainGroup)) return std::nullopt;
    return entry;
}

namespace {

// Characters that an Exec argument may hold only inside quotes.
bool isReserved(char c) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    return kReserved.find(c) != std::string_view::npos;
}

// Characters written with a backslash inside a quoted Exec argument.
bool isEscapedInQuotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

bool isFieldCode(char c) {
    static constexpr std::string_view kCodes = "fFuUdDnNickvm";
    return kCodes.find(c) != std::string_view::npos;
}

}  // namespace

// Expects a value whose string escapes are already resolved. Field codes are dropped, not
// expanded: "my app" --x=%% %U gives the two arguments my app and --x=%.
std::optional<std::vector<std::string>> parseExec(std::string_view exec) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        // Stays true for a word made of nothing but field codes, such as %U, which then yields no
        // argument instead of an empty one. A quoted "" clears it and does yield an empty
        // argument.
        bool onlyFieldCodes = true;
        if (exec[i] == '"') {
            onlyFieldCodes = false;
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                const char c = exec[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '\\') {
                    // Inside quotes a backslash may stand only before one of the four characters
                    // that need it; before any other it is an error.
                    if (i + 1 == exec.size() || !isEscapedInQuotes(exec[i + 1])) return std::nullopt;
                    argument += exec[++i];
                } else if (c == '`' || c == '$') {
                    return std::nullopt;
                } else if (c == '%') {
                    // Field codes have no place inside quotes; only a literal "%%" does.
                    if (i + 1 == exec.size() || exec[i + 1] != '%') return std::nullopt;
                    argument += '%';
                    ++i;
                } else {
                    argument += c;
                }
            }
            if (!closed) return std::nullopt;
            if (i < exec.size() && exec[i] != ' ') return std::nullopt;  // text glued to the quote
        } else {
            for (; i < exec.size() && exec[i] != ' '; ++i) {
                const char c = exec[i];
                if (isReserved(c)) return std::nullopt;
                if (c == '%') {
                    if (i + 1 == exec.size()) return std::nullopt;
                    const char code = exec[++i];
                    if (code == '%') {
                        // A literal percent sign is real text, so the word counts as an argument.
                        argument += '%';
                        onlyFieldCodes = false;
                    } else if (!isFieldCode(code)) {
                        return std::nullopt;
                    }
                } else {
                    argument += c;
                    onlyFieldCodes = false;
                }
            }
        }
        if (!onlyFieldCodes) arguments.push_back(std::move(argument));
    }
    // The first argument is the program, so it must exist and not be empty; later ones may be
    // empty.
    if (arguments.empty() || arguments.front().empty()) return std::nullopt;
    return arguments;
}

// The inverse of parseExec() for one argument: 50% off becomes "50%% off", quoted for its blank. A
// '%' alone needs doubling but no quotes, so 100% becomes 100%%. Empty, control-character and
// invalid UTF-8 arguments are refused.
std::optional<std::string> quoteExecArgument(std::string_view argument) {
    if (argument.empty() || !utf8::isValid(argument)) return std::nullopt;
    bool quote = false;
    // A full pass comes first, because whether '$' or '\' gets a backslash depends on the whole
    // argument being quoted.
    for (char c : argument) {
        if (isControl(c)) return std::nullopt;
        quote = quote || isReserved(c);
    }
    std::string out;
    if (quote) out += '"';
    for (char c : argument) {
        if (c == '%') out += '%';
        if (quote && isEscapedInQuotes(c)) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

// Takes plain values and adds the string escapes. An Exec argument a$b, already quoted as "a\$b",
// is therefore written as "a\\$b", and string() turns it back. Keys are written unchecked, in the
// order given, and must already be valid and distinct.
std::optional<std::string> formatDesktopEntry(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string out = "[Desktop Entry]\n";
    for (const auto& [key, value] : keys) {
        if (!utf8::isValid(value)) return std::nullopt;
        out += key;
        out += '=';
        for (std::size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Only the very first blank needs the escape: once it is written as \s, trimming stops
            // there and later blanks survive.
            case ' ':
                // Leading blanks of a value are dropped by readers unless escaped.
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                // These characters have no escape in the format, so the whole entry is refused
                // rather than written without them.
                if (isControl(c)) return std::nullopt;
                out += c;
            }
        }
        out += '\n';
    }
    return out;
}

}  // namespace orrery::platform
