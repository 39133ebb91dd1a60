// The desktop-entry reader and writer: what is taken whole, what is refused, Exec quoting both
// ways, and a written entry read back unchanged.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "platform/linux/desktop_entry.h"

namespace orrery::platform {
namespace {

using Args = std::vector<std::string>;

// One reader case. Only acceptance is compared, so the values read from an accepted text are
// checked by the DesktopEntryValues tests. The name also becomes the suffix of the generated
// test's name, so it must be unique within the table and made of letters and digits.
struct ReaderCase {
    const char* name;
    // A std::string rather than a C string, so that a text can hold a NUL byte.
    std::string text;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReaderCase. Without it a failure would dump the object's bytes instead of the case's name.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class DesktopEntryReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(DesktopEntryReader, TakesTheEntryWholeOrNotAtAll) {
    const auto entry = parseDesktopEntry(GetParam().text);
    // A refused text yields no entry at all, even when the lines before the fault were good.
    EXPECT_EQ(entry.has_value(), GetParam().accepted);
}

// A complete, valid group ending in a newline. A case appends its lines directly, and whatever
// makes the text refused lies in what the case adds.
const std::string kHead = "[Desktop Entry]\nType=Application\nName=Helper\n";

// A last line without its newline counts as cut off, so each accepted text ends in one. The broken
// UTF-8 cases are an overlong "/" (C0 AF), the surrogate U+D800 (ED A0 80) and the first two bytes
// of a three-byte character (E2 84). NulByte passes its length, 12, because a plain literal would
// end at the NUL, lose its newline and be refused for the wrong reason. Desktop Entry must be the
// first group and occur once, though other groups may follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopEntryReader,
    testing::Values(
        ReaderCase{"Plain", kHead + "Exec=/usr/bin/helper\n", true},
        ReaderCase{"CommentsBlankLinesAndSpacesAroundEquals", "# made by hand\n\n[Desktop Entry]\n  # indented\nName = Helper\n", true},
        ReaderCase{"LocalisedKeysAndOtherGroups", kHead + "Name[de_DE@euro]=Helfer\n[Desktop Action New]\nName=New\n", true},
        ReaderCase{"AllStringEscapes", kHead + "Comment=a\\sb\\nc\\td\\re\\\\f\\;g\n", true},
        ReaderCase{"Utf8Text", kHead + "Comment=Temp\xc3\xa9rature \xe2\x84\x83 \xf0\x9f\x8c\xa1\n", true},
        ReaderCase{"TruncatedWithoutFinalNewline", kHead + "Exec=/usr/bin/hel", false},
        ReaderCase{"TruncatedInsideTheGroupHeader", "[Desktop Ent\n", false},
        ReaderCase{"Empty", "", false},
        ReaderCase{"OnlyComments", "# nothing\n", false},
        ReaderCase{"NotUtf8", kHead + "Comment=Temp\xe9rature\n", false},
        ReaderCase{"OverlongUtf8", kHead + "Comment=\xc0\xaf\n", false},
        ReaderCase{"Utf8Surrogate", kHead + "Comment=\xed\xa0\x80\n", false},
        ReaderCase{"Utf8CutInTheMiddle", kHead + "Comment=\xe2\x84\n", false},
        ReaderCase{"NulByte", kHead + std::string("Comment=a\0b\n", 12), false},
        ReaderCase{"CarriageReturn", "[Desktop Entry]\r\nName=Helper\r\n", false},
        ReaderCase{"SecondDesktopEntryGroup", kHead + "[Desktop Entry]\nExec=/bin/other\n", false},
        ReaderCase{"SecondDesktopEntryGroupAfterAnother", kHead + "[Extra]\n[Desktop Entry]\n", false},
        ReaderCase{"KeyGivenTwice", kHead + "Exec=/a\nExec=/b\n", false},
        ReaderCase{"KeyBeforeAnyGroup", "Name=Helper\n" + kHead, false},
        ReaderCase{"OtherGroupFirst", "[Other]\nA=b\n" + kHead, false},
        ReaderCase{"NoDesktopEntryGroup", "[Other]\nName=Helper\n", false},
        ReaderCase{"LineWithoutEquals", kHead + "Exec /usr/bin/helper\n", false},
        ReaderCase{"KeyWithBadCharacter", kHead + "Ex_ec=/usr/bin/helper\n", false},
        ReaderCase{"EmptyKey", kHead + "=value\n", false},
        ReaderCase{"UnclosedLocale", kHead + "Name[de=Helfer\n", false},
        ReaderCase{"UnknownEscape", kHead + "Exec=/usr/bin/\\x41\n", false},
        ReaderCase{"BackslashAtTheEnd", kHead + "Comment=abc\\\n", false},
        ReaderCase{"GroupNameWithBracket", "[Desktop [Entry]\n", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(DesktopEntryValues, StringsBooleansAndListsAreUnescaped) {
    // After C++ escaping, the Comment line in the text is \sa\nb\\c and the OnlyShowIn line is
    // GNOME;X\;Y;back\\; with single and double backslashes as shown here.
    const auto entry = parseDesktopEntry(kHead +
                                         "Comment=\\sa\\nb\\\\c\n"
                                         "Hidden=true\nNoDisplay=false\nTerminal=yes\n"
                                         "OnlyShowIn=GNOME;X\\;Y;back\\\\;\n"
                                         "NotShowIn=KDE\n");
    // ASSERT rather than EXPECT, because the lines below dereference the entry.
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->string("Comment"), " a\nb\\c");
    // raw gives the value as it stands in the text, with its escapes still in place.
    EXPECT_EQ(entry->raw("Comment"), "\\sa\\nb\\\\c");
    EXPECT_EQ(entry->boolean("Hidden"), true);
    EXPECT_EQ(entry->boolean("NoDisplay"), false);
    // Only the words true and false are booleans. Another word gives nothing, just as a missing
    // key does, and yet the entry as a whole is still accepted.
    EXPECT_EQ(entry->boolean("Terminal"), std::nullopt);
    EXPECT_EQ(entry->boolean("Missing"), std::nullopt);
    // Escapes are taken in pairs from the left: in back\\; the two backslashes make one, so the
    // semicolon after them still separates, while in X\;Y it belongs to the item. The closing
    // semicolon adds no empty item.
    EXPECT_EQ(entry->stringList("OnlyShowIn"), (Args{"GNOME", "X;Y", "back\\"}));
    // The last item counts even without a semicolon after it.
    EXPECT_EQ(entry->stringList("NotShowIn"), (Args{"KDE"}));
    EXPECT_FALSE(entry->string("Exec").has_value());
}

TEST(DesktopEntryValues, KeysOfOtherGroupsAreNotTheEntrysKeys) {
    const auto entry = parseDesktopEntry("[Desktop Entry]\nName=Helper\n[Desktop Action Quit]\nExec=/bin/false\n");
    ASSERT_TRUE(entry.has_value());
    // The Exec line sits in the action's group, so it must not show up as the entry's own command.
    EXPECT_FALSE(entry->has("Exec"));
}

struct ExecCase {
    const char* name;
    std::string exec;
    // No value means that the whole line is refused, which differs from an empty list of
    // arguments.
    std::optional<Args> arguments;
};

void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.name; }

class ExecLine : public testing::TestWithParam<ExecCase> {};

// The input is an Exec value whose string escapes are already undone, as entry->string("Exec")
// returns it. Quoting is a second layer on top of those.
TEST_P(ExecLine, IsReadByTheQuotingRules) { EXPECT_EQ(parseExec(GetParam().exec), GetParam().arguments); }

// Inside quotes a backslash may stand only before a double quote, backtick, dollar or backslash;
// outside quotes it is refused. Field codes vanish: in "helper %U --file=%f %i" the arguments %U
// and %i disappear entirely, while --file= stays because it has text of its own. An empty quoted
// argument is kept, but not as the program, and a line that leaves no program, such as "%f", is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecLine,
    testing::Values(
        ExecCase{"Plain", "/usr/bin/helper --flag value", Args{"/usr/bin/helper", "--flag", "value"}},
        ExecCase{"RepeatedSpaces", "helper  a ", Args{"helper", "a"}},
        ExecCase{"QuotedSpace", "\"/opt/My Apps/helper\" a", Args{"/opt/My Apps/helper", "a"}},
        ExecCase{"QuotedEscapes", R"("/x/a\"b\`c\$d\\e" "")", Args{"/x/a\"b`c$d\\e", ""}},
        ExecCase{"ReservedCharactersInsideQuotes", "\"/x/a'b>c;d&e|f*g?h#i(j)k~l\"", Args{"/x/a'b>c;d&e|f*g?h#i(j)k~l"}},
        ExecCase{"DoubledPercent", "/x/100%% \"50%%\"", Args{"/x/100%", "50%"}},
        ExecCase{"FieldCodesExpandToNothing", "helper %U --file=%f %i", Args{"helper", "--file="}},
        ExecCase{"UnterminatedQuote", "\"/opt/My Apps/helper", std::nullopt},
        ExecCase{"TextGluedToClosingQuote", "\"/opt/a\"b", std::nullopt},
        ExecCase{"QuoteInsideAnArgument", "/opt/a\"b c\"", std::nullopt},
        ExecCase{"UnquotedSpaceEscape", "/opt/My\\ Apps/helper", std::nullopt},
        ExecCase{"UnquotedReservedCharacter", "helper > /tmp/out", std::nullopt},
        ExecCase{"UnquotedDollar", "helper $HOME", std::nullopt},
        ExecCase{"SingleQuotes", "'/opt/My Apps/helper'", std::nullopt},
        ExecCase{"UnknownEscapeInQuotes", R"("/opt/a\nb")", std::nullopt},
        ExecCase{"UnescapedDollarInQuotes", "\"/opt/$x\"", std::nullopt},
        ExecCase{"UnknownFieldCode", "helper %z", std::nullopt},
        ExecCase{"FieldCodeInQuotes", "\"helper %f\"", std::nullopt},
        ExecCase{"LonePercentAtTheEnd", "helper %", std::nullopt},
        ExecCase{"OnlyFieldCodes", "%f", std::nullopt},
        ExecCase{"Empty", "", std::nullopt},
        ExecCase{"EmptyProgram", "\"\" a", std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(DesktopEntryWriter, QuotesOnlyWhatNeedsItAndRefusesWhatCannotBeWritten) {
    EXPECT_EQ(quoteExecArgument("/usr/lib/orrery/helper"), "/usr/lib/orrery/helper");
    EXPECT_EQ(quoteExecArgument("/opt/My Apps/helper"), "\"/opt/My Apps/helper\"");
    // A percent sign is doubled so that it is not read as a field code, but it does not by itself
    // call for quotes.
    EXPECT_EQ(quoteExecArgument("/opt/100%/helper"), "/opt/100%%/helper");
    // The space forces quotes; inside them the dollar, both double quotes, the backslash and both
    // backticks each gain a backslash, and the final percent is doubled.
    EXPECT_EQ(quoteExecArgument("/opt/a $b/\"c\"\\`d`%"), R"("/opt/a \$b/\"c\"\\\`d\`%%")");
    // Refused here, although parseExec accepts "" as a later argument.
    EXPECT_FALSE(quoteExecArgument("").has_value());
    EXPECT_FALSE(quoteExecArgument("/opt/a\nb").has_value());
    EXPECT_FALSE(quoteExecArgument("/opt/\xff").has_value());
    EXPECT_FALSE(formatDesktopEntry({{"Name", "bad\x01"}}).has_value());
    // A lone lead byte is incomplete UTF-8, which the reader would refuse as well.
    EXPECT_FALSE(formatDesktopEntry({{"Name", "\xc3"}}).has_value());
}

// Paths of every awkward kind go through Exec quoting, string escaping, the reader and the Exec
// reader, and come back as they were.
TEST(DesktopEntryWriter, WrittenEntryReadsBackUnchanged) {
    for (const std::string path : {"/usr/lib/orrery/helper", "/opt/My Apps/Orrery Helper", "/opt/100% sure/h",
                                   "/opt/a\\b/c\"d/e$f/g`h/i'j/k;l/m#n/o(p)/q*r?/s~t/u&v|w/<x>", " /lead",
                                   "/opt/Temp\xc3\xa9rature/\xe2\x84\x83"}) {
        SCOPED_TRACE(path);
        // Exec carries two layers of escaping and TryExec one. A backslash in the path becomes two
        // here and four in the written text, and reading must undo the layers in the opposite
        // order.
        const auto exec = quoteExecArgument(path);
        ASSERT_TRUE(exec.has_value());
        // The Name value has a leading space, which would be lost as padding after the equals sign
        // if it were written plainly, and a final backslash, which would be refused if it were not
        // doubled.
        const auto text = formatDesktopEntry({{"Type", "Application"},
                                              {"Name", " Helper\twith\nlines\\"},
                                              {"Exec", *exec + " --flag"},
                                              {"TryExec", path},
                                              {"NoDisplay", "true"}});
        ASSERT_TRUE(text.has_value());
        const auto entry = parseDesktopEntry(*text);
        ASSERT_TRUE(entry.has_value()) << *text;
        EXPECT_EQ(entry->string("Type"), "Application");
        EXPECT_EQ(entry->string("Name"), " Helper\twith\nlines\\");
        EXPECT_EQ(entry->string("TryExec"), path);
        EXPECT_EQ(entry->boolean("NoDisplay"), true);
        const auto exec2 = entry->string("Exec");
        ASSERT_TRUE(exec2.has_value());
        // A path with spaces must come back as one argument, with the flag still separate from it.
        EXPECT_EQ(parseExec(*exec2), (Args{path, "--flag"}));
    }
}

}  // namespace
}  // namespace orrery::platform
