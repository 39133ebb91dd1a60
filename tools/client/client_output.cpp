/*
 * Turns command-line words into Options and helper replies into JSON or aligned text, without
 * doing any input or output itself. The tables take one path: sensorRows or deviceRows fix the
 * order and labels, the format functions look each row's entry up again by key and fill Groups of
 * Lines, and render computes the column widths and joins the text. Field access goes through small
 * helpers that turn an absent or wrongly typed field into an empty result, so an odd reply still
 * prints. No state is kept between calls.
 */
#include "tools/client/client_output.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/numeric.h"
#include "helper/core/diagnostics.h"
#include "platform/data_sources.h"

namespace orrery::client {

namespace {

using platform::ReplyDictionary;

// The whole text must be one finite number: "2s", an empty text, "inf" and "nan" are refused. Zero
// and negative numbers pass here, and parseArguments holds them against the minimum.
std::optional<double> parseSeconds(std::string_view text) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

// The pointer leads into the entry itself, so it is good only while that map lives and keeps the
// element.
const Value* field(const EntryMap& entry, const std::string& name) {
    const auto it = entry.find(name);
    return it == entry.end() ? nullptr : &it->second;
}

// Accepts nullptr so that the result of field() can be passed straight in. Booleans, strings and
// non-finite doubles count as no number.
std::optional<double> number(const Value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->isInteger()) return static_cast<double>(v->integer());
    if (v->isDouble() && std::isfinite(v->real())) return v->real();
    return std::nullopt;
}

// An absent field, one of another kind and an empty string look alike to the caller.
std::string stringField(const EntryMap& entry, const std::string& name) {
    const Value* v = field(entry, name);
    return v != nullptr && v->isString() ? v->string() : std::string();
}

// A plain cast of a double outside the int64_t range would be undefined behaviour, hence the
// conversion through saturatingInt64.
std::string rpm(const Value* v) {
    const auto n = number(v);
    if (!n) return "?";
    return std::to_string(saturatingInt64(*n)) + " rpm";
}

// The sign is printed for positive values too: 41.5 becomes +41.5°C. snprintf bounds the write, so
// a number too long for the buffer is cut short and cannot overrun it.
std::string celsius(const Value* v) {
    const auto n = number(v);
    if (!n) return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f\u00B0C", *n);
    return text;
}

std::string percent(const Value* v) {
    const auto n = number(v);
    return n ? std::to_string(saturatingInt64(*n)) + "%" : "?";
}

// Strings go in bare, because toDisplayString would give them the quoted form that formatJson
// relies on.
std::string fieldsAsText(const EntryMap& entry) {
    std::string text;
    for (const auto& [name, value] : entry) {
        if (!text.empty()) text += "  ";
        text += name + "=" + (value.isString() ? value.string() : toDisplayString(value));
    }
    return text;
}

// Characters on screen, for alignment: UTF-8 continuation bytes take no column.
std::size_t columns(std::string_view text) {
    // Example: the degree sign is the bytes C2 B0 in UTF-8; B0 masked with C0 is 80, so it is not
    // counted and the sign takes one column.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
                                                  [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Text already at or over the width comes back whole; padding never cuts.
std::string padRight(std::string text, std::size_t width) {
    const std::size_t used = columns(text);
    if (used < width) text.append(width - used, ' ');
    return text;
}

std::string padLeft(const std::string& text, std::size_t width) {
    const std::size_t used = columns(text);
    return used < width ? std::string(width - used, ' ') + text : text;
}

// One row of a table. The value is lined up on its right edge; the detail follows as free text and
// takes no part in the widths.
struct Line {
    std::string label;
    std::string value;
    std::string detail;
};

// An empty heading prints no heading line, and a group without lines is left out entirely.
struct Group {
    std::string heading;
    std::vector<Line> lines;
};

// Label column shared by every group, value column right-aligned within its group.
std::string render(const std::vector<Group>& groups) {
    // The added 1 is for the colon that is put after each label before padding.
    std::size_t labelWidth = 0;
    for (const Group& group : groups)
        for (const Line& line : group.lines) labelWidth = std::max(labelWidth, columns(line.label) + 1);
    std::string out;
    for (const Group& group : groups) {
        if (group.lines.empty()) continue;
        // Tests the output and not the group's index, so a skipped empty group leaves no stray
        // blank line at the top.
        if (!out.empty()) out += '\n';
        if (!group.heading.empty()) out += group.heading + '\n';
        // Stays 0 when no line of the group has a value, as with the Bluetooth devices; the value
        // column and its two spaces are then dropped.
        std::size_t valueWidth = 0;
        for (const Line& line : group.lines) valueWidth = std::max(valueWidth, columns(line.value));
        for (const Line& line : group.lines) {
            std::string text = padRight(line.label + ":", labelWidth);
            if (valueWidth > 0) text += "  " + padLeft(line.value, valueWidth);
            if (!line.detail.empty()) text += "  " + line.detail;
            out += text + '\n';
        }
    }
    return out;
}

// Without a title the key itself is the label, so a row is not left unnamed.
std::string sensorLabel(const std::string& key, const EntryMap& entry) {
    const std::string title = stringField(entry, "title");
    if (title.empty()) return key;
    // Several sensors share "Unknown"; their keys tell them apart.
    if (title == "Unknown") return title + " (" + key + ")";
    return title;
}

}  // namespace

// The options, the default of 2 seconds and the exit statuses are written out by hand here, so a
// change in parseArguments or kDefaultWatchSeconds has to be repeated in this text.
std::string usageText() {
    return "usage: orrery-client [--json | --table] [--watch [SECONDS]] model|bt\n"
           "       orrery-client --openmetrics [--output FILE] model|bt|all\n"
           "       orrery-client doctor\n"
           "       orrery-client --help | --version\n"
           "\n"
           "Prints what the Orrery helper serves on the session bus.\n"
           "  model             fans and temperatures (getModelDatawithReply)\n"
           "  bt                Bluetooth, iPhone and Apple Watch batteries (getBTDataWithReply)\n"
           "  all               both (--openmetrics only)\n"
           "  doctor            which data sources the helper found, and what to do for the others\n"
           "  --json            the reply as exact JSON (the default)\n"
           "  --table           aligned lines for people, like sensors\n"
           "  --openmetrics     OpenMetrics text for Prometheus, with orrery_up 0 when the helper\n"
           "                    does not answer\n"
           "  --output FILE     with --openmetrics: replace FILE atomically (node_exporter's textfile\n"
           "                    collector) instead of printing\n"
           "  --watch [SECONDS] ask again every SECONDS (default 2) and redraw in place; the table\n"
           "                    unless --json is given\n"
           "  -h, --help        this text\n"
           "  --version         the version\n"
           "\n"
           "Exit status: 0 with a reply, 1 when the helper cannot be reached (or FILE cannot be\n"
           "written), 2 on wrong usage.\n";
}

// One pass reads the words in any order, then the checks after the loop judge combinations, which
// cannot be known until every word is read. A returned string is the error message and stops the
// parse at the first fault found.
std::variant<Options, std::string> parseArguments(const std::vector<std::string_view>& arguments) {
    Options options;
    bool haveRequest = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view arg = arguments[i];
        if (arg == "-h" || arg == "--help") options.help = true;
        else if (arg == "--version") options.version = true;
        else if (arg == "--json" || arg == "--table" || arg == "--openmetrics") {
            const Format format = arg == "--json" ? Format::Json : arg == "--table" ? Format::Table : Format::OpenMetrics;
            // Giving the same format twice is accepted; only two different ones clash. The message
            // names --openmetrics only when it is one of the pair.
            if (options.format && *options.format != format)
                return std::string(format == Format::OpenMetrics || *options.format == Format::OpenMetrics
                                       ? "--json, --table and --openmetrics exclude each other"
                                       : "--json and --table exclude each other");
            options.format = format;
        } else if (arg == "--output" || arg.starts_with("--output=")) {
            std::string_view file;
            // 9 is the length of "--output=". In the two-word form the next argument is taken as
            // it stands and skipped by the ++i; a missing or empty name is refused below.
            if (arg != "--output") file = arg.substr(9);
            else if (i + 1 < arguments.size()) file = arguments[++i];
            if (file.empty()) return std::string("--output takes a file name");
            options.outputFile = std::string(file);
        } else if (arg == "--watch" || arg.starts_with("--watch=")) {
            std::optional<std::string_view> given;
            if (arg != "--watch") given = arg.substr(8);
            else if (i + 1 < arguments.size() && parseSeconds(arguments[i + 1])) given = arguments[++i];
            double seconds = kDefaultWatchSeconds;
            if (given) {
                const auto parsed = parseSeconds(*given);
                if (!parsed || *parsed < kMinimumWatchSeconds)
                    return "--watch takes a number of seconds of at least 0.1, not '" + std::string(*given) + "'";
                seconds = *parsed;
            }
            options.watchSeconds = seconds;
        } else if (!haveRequest && (arg == "model" || arg == "bt" || arg == "all" || arg == "doctor")) {
            // For all and doctor the request stays at Model, so a caller has to look at
            // allRequests and doctor before it reads request.
            options.request = arg == "bt" ? Request::Bluetooth : Request::Model;
            options.allRequests = arg == "all";
            options.doctor = arg == "doctor";
            haveRequest = true;
        } else if (arg.starts_with("-")) {
            return "unknown option '" + std::string(arg) + "'";
        } else {
            // A second request word lands here as well, because the branch above accepts one only
            // while haveRequest is false.
            return haveRequest ? "one request only, not also '" + std::string(arg) + "'"
                               : "unknown request '" + std::string(arg) + "' (model, bt, all or doctor)";
        }
    }
    // Comes before the checks so that --help and --version need no request. A bad word met in the
    // loop still wins, as it has already returned.
    if (options.help || options.version) return options;
    if (!haveRequest) return std::string("which data: model or bt");
    // Comparing an empty optional with a value gives false, so no format given counts as not
    // metrics.
    const bool metrics = options.format == Format::OpenMetrics;
    if (options.allRequests && !metrics) return std::string("all is for --openmetrics only (model or bt)");
    if (options.outputFile && !metrics) return std::string("--output is for --openmetrics only");
    if (metrics && options.watchSeconds) return std::string("--openmetrics does not redraw: no --watch");
    // doctor needs no test for --output: without --openmetrics the check above refused it, and
    // with --openmetrics this one does.
    if (options.doctor && (options.format || options.watchSeconds))
        return std::string("doctor takes no --json, --table, --openmetrics or --watch");
    return options;
}

// Builds the JSON by hand, one entry per line. Keys and values both go through toDisplayString,
// which supplies quoting and number form, so keys must not be appended raw.
std::string formatJson(const ReplyDictionary& reply) {
    std::string out = "{";
    bool firstEntry = true;
    for (const auto& [key, entry] : reply) {
        out += firstEntry ? "\n  " : ",\n  ";
        firstEntry = false;
        out += toDisplayString(Value(key)) + ": {";
        bool firstField = true;
        for (const auto& [name, value] : entry) {
            out += firstField ? "" : ", ";
            firstField = false;
            out += toDisplayString(Value(name)) + ": " + toDisplayString(value);
        }
        out += "}";
    }
    // firstEntry is still true only for an empty reply, which then prints as {} on one line.
    out += firstEntry ? "}\n" : "\n}\n";
    return out;
}

// Sorts entries into three lists by their "type" field alone, then joins them onto fans. An entry
// with no type, or an unknown one, is kept as Other and not dropped.
std::vector<SensorRow> sensorRows(const ReplyDictionary& reply) {
    std::vector<SensorRow> fans, temperatures, other;
    for (const auto& [key, entry] : reply) {
        const std::string type = stringField(entry, "type");
        if (type == "fans") fans.push_back({SensorRow::Kind::Fan, key, sensorLabel(key, entry)});
        else if (type == "temperature") temperatures.push_back({SensorRow::Kind::Temperature, key, sensorLabel(key, entry)});
        else other.push_back({SensorRow::Kind::Other, key, key});
    }
    fans.insert(fans.end(), temperatures.begin(), temperatures.end());
    fans.insert(fans.end(), other.begin(), other.end());
    return fans;
}

std::vector<DeviceRow> deviceRows(const ReplyDictionary& reply) {
    std::vector<DeviceRow> rows;
    for (const auto& [key, entry] : reply) {
        std::string name = stringField(entry, "name");
        // Replaced before sorting, so nameless devices are ordered by the address that is shown
        // for them.
        if (name.empty()) name = deviceAddress(key);
        rows.push_back({key, std::move(name)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const DeviceRow& a, const DeviceRow& b) { return a.name < b.name; });
    return rows;
}

// Works on a copy so that a mismatch at any position can still return the key untouched. Example:
// aa-bb-cc-dd-ee-0f has 17 characters with dashes at indexes 2, 5, 8, 11 and 14, and becomes
// AA:BB:CC:DD:EE:0F.
std::string deviceAddress(const std::string& key) {
    if (key.size() != 17) return key;
    std::string address = key;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i % 3 == 2) {
            if (address[i] != '-') return key;
            address[i] = ':';
        } else {
            // The cast matters: isxdigit and toupper are undefined for negative values, which a
            // plain char above 0x7F can be.
            if (!std::isxdigit(static_cast<unsigned char>(address[i]))) return key;
            address[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(address[i])));
        }
    }
    return address;
}

std::optional<double> numericField(const EntryMap& entry, const std::string& name) { return number(field(entry, name)); }

// The reasons come in the fixed order of this list, smc before hid, whatever the order of the
// reply.
std::string missingSensorSources(const ReplyDictionary& sources) {
    std::string reasons;
    for (const char* source : {platform::kSourceSMC, platform::kSourceHID}) {
        const auto it = sources.find(source);
        if (it == sources.end()) continue;
        const EntryMap& fact = it->second;
        const Value* found = field(fact, helper::kSourceFoundKey);
        // Only an explicit false counts as missing. A source that is unlisted, or whose found
        // field is absent or not a boolean, gives no reason.
        if (found == nullptr || !found->isBoolean() || found->boolean()) continue;
        std::string reason = stringField(fact, helper::kSourceFixKey);
        if (reason.empty()) reason = std::string(source) + " not found (" + stringField(fact, helper::kSourceDetailKey) + ")";
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    return reasons;
}

// The sources are consulted only when the reply is empty; with even one entry they have no effect
// on the table.
std::string formatSensorTable(const ReplyDictionary& reply, const ReplyDictionary* sources) {
    if (reply.empty()) {
        const std::string reasons = sources ? missingSensorSources(*sources) : std::string();
        return reasons.empty() ? "No sensors.\n" : "No sensors: " + reasons + "\n";
    }
    Group fans{"Fans", {}};
    Group temperatures{"Temperatures", {}};
    Group other{"Other", {}};
    for (const SensorRow& row : sensorRows(reply)) {
        // at() cannot throw, because each row key was taken from this same reply.
        const EntryMap& entry = reply.at(row.key);
        switch (row.kind) {
        case SensorRow::Kind::Fan:
            // A missing or non-numeric reading or limit shows as a question mark, so a fan without
            // limits reads "(min = ?, max = ?)".
            fans.lines.push_back({row.label, rpm(field(entry, "value")),
                                  "(min = " + rpm(field(entry, "minvalue")) + ", max = " + rpm(field(entry, "maxvalue")) + ")"});
            break;
        case SensorRow::Kind::Temperature:
            temperatures.lines.push_back({row.label, celsius(field(entry, "value")), {}});
            break;
        case SensorRow::Kind::Other:
            // The fields go in as detail with an empty value, so the group gets no value column.
            other.lines.push_back({row.label, {}, fieldsAsText(entry)});
            break;
        }
    }
    return render({fans, temperatures, other});
}

std::string formatSources(const ReplyDictionary& sources) {
    if (sources.empty()) return "The helper lists no data sources.\n";
    // The widest name plus its colon sets the column, so the texts after it start at the same
    // place.
    std::size_t width = 0;
    for (const auto& [source, fact] : sources) width = std::max(width, columns(source) + 1);
    std::string out;
    for (const auto& [source, fact] : sources) {
        const Value* found = field(fact, helper::kSourceFoundKey);
        const std::string detail = stringField(fact, helper::kSourceDetailKey);
        std::string text;
        // With no usable found field the state is unknown, so all the fields are shown as they
        // came instead of a verdict.
        if (found == nullptr || !found->isBoolean()) text = "? " + fieldsAsText(fact);
        else if (found->boolean()) text = "found: " + detail;
        else {
            text = "not found";
            if (!detail.empty()) text += " (" + detail + ")";
            if (const std::string fix = stringField(fact, helper::kSourceFixKey); !fix.empty()) text += ": " + fix;
        }
        out += padRight(source + ":", width) + "  " + text + "\n";
    }
    return out;
}

// Levels are listed in kBatteryParts order, and a part whose field is absent is left out. A single
// battery reads "85%", earphones read "left 80%  right 75%  case 60%".
std::string formatBluetoothTable(const ReplyDictionary& reply) {
    if (reply.empty()) return "No Bluetooth batteries.\n";
    Group devices{"Bluetooth batteries", {}};
    for (const DeviceRow& row : deviceRows(reply)) {
        const EntryMap& entry = reply.at(row.key);
        std::vector<std::string> levels;
        for (const BatteryPart& part : kBatteryParts)
            if (const Value* v = field(entry, part.field))
                levels.push_back(part.name == kMainBatteryPart ? percent(v) : std::string(part.name) + " " + percent(v));
        std::string text;
        for (const std::string& level : levels) text += (text.empty() ? "" : "  ") + level;
        // An absent or non-boolean field prints nothing, so "not charging" appears only when the
        // reply says false.
        if (const Value* charging = field(entry, "isCharging"); charging != nullptr && charging->isBoolean())
            text += std::string(text.empty() ? "" : "  ") + (charging->boolean() ? "charging" : "not charging");
        // The text is the detail and not the value, which keeps it left-aligned right after the
        // name.
        devices.lines.push_back({row.name, {}, text});
    }
    return render({devices});
}

}  // namespace orrery::client
