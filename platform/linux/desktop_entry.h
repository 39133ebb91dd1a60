// Desktop entry files (the XDG autostart entries that start the helper at login): a pure reader
// of their text and a writer.
//
// The reader takes an entry whole or not at all. It refuses text that is not UTF-8, holds a NUL
// or another control character, ends without a final newline (a file cut short), has a line that
// is neither a comment, a group header nor a key, a key before the first group, a first group
// other than [Desktop Entry], a group or key given twice, or a value with an escape sequence that
// the format does not define. Exec lines are read by their own quoting rules (parseExec), which
// refuse an unterminated quote, a reserved character left unquoted and an unknown field code.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrery::platform {

class DesktopEntry {
public:
    // The value of a key of the [Desktop Entry] group as written in the file (escapes kept).
    [[nodiscard]] std::optional<std::string_view> raw(std::string_view key) const;
    // The value with the string escapes (\s \n \t \r \\) resolved.
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
    // "true" or "false"; absent when the key is missing or holds anything else.
    [[nodiscard]] std::optional<bool> boolean(std::string_view key) const;
    // A ';'-separated list ("\;" is a ';' inside an element); a trailing ';' ends the last element.
    [[nodiscard]] std::optional<std::vector<std::string>> stringList(std::string_view key) const;

    [[nodiscard]] bool has(std::string_view key) const { return keys_.contains(key); }

private:
    friend std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);
    std::map<std::string, std::string, std::less<>> keys_;
};

// The entry's [Desktop Entry] group; absent when the text is refused (see above).
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);

// The arguments of an Exec value (string escapes already resolved), unquoted, "%%" read as "%",
// and field codes expanded as for a start without files (to nothing; an argument that was only a
// field code is dropped). Absent when the quoting is not the format's or no program is named.
std::optional<std::vector<std::string>> parseExec(std::string_view exec);

// One Exec argument written so that parseExec gives it back unchanged: quoted when it holds a
// reserved character, with '"', '`', '$' and '\' escaped inside the quotes and '%' doubled.
// Absent for an empty argument, one that is not UTF-8 or one holding a control character.
std::optional<std::string> quoteExecArgument(std::string_view argument);

// A [Desktop Entry] group holding `keys` in order, each value escaped as a string value. Absent
// when a value is not UTF-8 or holds a control character other than newline, tab or return.
std::optional<std::string> formatDesktopEntry(const std::vector<std::pair<std::string, std::string>>& keys);

}  // namespace orrery::platform
