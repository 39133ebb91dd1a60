// The system management controller's user client: the one exchange through which every SMC key is
// listed, described and read.
//
// An exchange hands the controller an 80-byte parameter block and receives one back. The caller
// sets the command (read key information, read value bytes, key at index) and the key or index; the
// controller fills in the key information, the value bytes or the key found. An exchange that does
// not succeed says why (SMCResult) and leaves the output block as it was. Every exchange fails with
// `notOpen` while the client is not open, and `open` fails where the machine has no controller the
// client can reach. Nothing is thrown across this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orrery::platform {

// The code of a four-character key or type, first character in the most significant byte. Only
// the first four bytes of `s` count; missing ones count as zero.
constexpr std::uint32_t fourCharacterCode(std::string_view s) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) code = code << 8 | (i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0u);
    return code;
}

// The four characters of a code, one byte each, most significant first; nothing is trimmed.
inline std::string fourCharacterString(std::uint32_t code) {
    std::string s(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFFu);
    return s;
}

// Commands carried in `SMCParamBlock::command`.
enum class SMCCommand : std::uint8_t {
    readBytes = 5,    // value bytes of `key`, `dataSize` of them
    keyAtIndex = 8,   // the key found at `index`
    readKeyInfo = 9,  // data size and data type of `key`
};

// The outcome of one exchange.
enum class SMCResult : std::uint8_t {
    success,
    notOpen,      // no open connection: never opened, closed, or no controller
    badArgument,  // a selector, output size or command the controller does not answer
    notFound,     // no key at the index, or a key the controller does not have
    ioError,      // the controller has the key, but its description or value could not be read
};

// The only selector the controller's user client answers.
inline constexpr std::uint32_t kSMCUserClientSelector = 2;

// The 80-byte block exchanged with the controller, in the machine's byte order. Reserved bytes are
// zero; the layout is checked below field by field.
struct SMCParamBlock {
    std::uint32_t key = 0;              // four-character code, first character most significant
    std::uint8_t reserved0[24] = {};
    std::uint32_t dataSize = 0;         // key information: number of value bytes
    std::uint32_t dataType = 0;         // key information: four-character code of the data type
    std::uint8_t dataAttributes = 0;    // key information: attributes
    std::uint8_t reserved1[3] = {};
    std::uint8_t result = 0;
    std::uint8_t status = 0;
    std::uint8_t command = 0;           // an SMCCommand
    std::uint8_t reserved2 = 0;
    std::uint32_t index = 0;            // input of SMCCommand::keyAtIndex
    std::uint8_t bytes[32] = {};        // output of SMCCommand::readBytes
};

static_assert(sizeof(SMCParamBlock) == 80);
static_assert(offsetof(SMCParamBlock, key) == 0);
static_assert(offsetof(SMCParamBlock, reserved0) == 4);
static_assert(offsetof(SMCParamBlock, dataSize) == 28);
static_assert(offsetof(SMCParamBlock, dataType) == 32);
static_assert(offsetof(SMCParamBlock, dataAttributes) == 36);
static_assert(offsetof(SMCParamBlock, reserved1) == 37);
static_assert(offsetof(SMCParamBlock, result) == 40);
static_assert(offsetof(SMCParamBlock, status) == 41);
static_assert(offsetof(SMCParamBlock, command) == 42);
static_assert(offsetof(SMCParamBlock, reserved2) == 43);
static_assert(offsetof(SMCParamBlock, index) == 44);
static_assert(offsetof(SMCParamBlock, bytes) == 48);

class SMCUserClient {
public:
    virtual ~SMCUserClient() = default;

    // Opens the connection; returns its non-zero handle, or 0 when there is no controller to open.
    [[nodiscard]] virtual std::uint32_t open() = 0;
    // One exchange: `input` is read; `output` and `outputSize` are written only on success.
    // `outputSize` must hold sizeof(SMCParamBlock) when called.
    [[nodiscard]] virtual SMCResult call(std::uint32_t selector, const SMCParamBlock& input, SMCParamBlock& output,
                                   std::size_t& outputSize) = 0;
    // Closes the connection; exchanges fail until the next `open`.
    virtual void close() = 0;
};

// A client of the controller of the platform the program was built with.
std::unique_ptr<SMCUserClient> makeSMCUserClient();

}  // namespace orrery::platform
