// orrery-client: asks the helper on the session bus for its sensor or Bluetooth data and prints
// the reply, as exact JSON for programs or as a table for people, once or redrawn every few seconds;
// or as OpenMetrics text for Prometheus (to standard output, or replacing a file for node_exporter's
// textfile collector); or, as `doctor`, which data sources the helper found.
//
// The call lets the bus start the helper when it is not running and its activation file is
// installed (the message does not carry NO_AUTO_START).
//
// Exit status: 0 with a reply (or a watch ended by SIGINT/SIGTERM), 1 when the helper cannot be
// reached or answers oddly (the OpenMetrics text, orrery_up 0, is still written) or the output file
// cannot be written, 2 on usage.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/files.h"
#include "tools/client/client_output.h"
#include "tools/client/helper_client.h"
#include "tools/client/openmetrics.h"

namespace {

using orrery::client::CallFailure;
using orrery::client::Format;
using orrery::client::HelperClient;
using orrery::client::Options;
using orrery::client::Request;
using orrery::platform::ReplyDictionary;

volatile std::sig_atomic_t interrupted = 0;

// The sensor table says why there are no sensors when the helper tells which sources it misses.
std::string format(const Options& options, const ReplyDictionary& reply, HelperClient& client) {
    if (options.effectiveFormat() == Format::Json) return orrery::client::formatJson(reply);
    if (options.request != Request::Model) return orrery::client::formatBluetoothTable(reply);
    if (!reply.empty()) return orrery::client::formatSensorTable(reply);
    auto sources = client.sources();
    const auto* facts = std::get_if<ReplyDictionary>(&sources);
    return orrery::client::formatSensorTable(reply, facts);
}

int once(const Options& options) {
    HelperClient client;
    auto result = client.call(options.request);
    if (auto* failure = std::get_if<CallFailure>(&result)) {
        std::fprintf(stderr, "orrery-client: %s\n", failure->message.c_str());
        return 1;
    }
    std::fputs(format(options, std::get<ReplyDictionary>(result), client).c_str(), stdout);
    return 0;
}

int doctor() {
    HelperClient client;
    auto result = client.sources();
    if (auto* failure = std::get_if<CallFailure>(&result)) {
        std::fprintf(stderr, "orrery-client: %s\n", failure->message.c_str());
        return 1;
    }
    std::fputs(orrery::client::formatSources(std::get<ReplyDictionary>(result)).c_str(), stdout);
    return 0;
}

// Every reply asked for, then the text; written even when the helper does not answer, with
// orrery_up 0, so a scrape tells a silent helper from a missing file.
int openMetrics(const Options& options) {
    HelperClient client;
    orrery::client::MetricsReplies replies;
    replies.up = true;
    std::optional<ReplyDictionary> model, bluetooth;
    const std::vector<Request> requests =
        options.allRequests ? std::vector<Request>{Request::Model, Request::Bluetooth} : std::vector<Request>{options.request};
    for (const Request request : requests) {
        auto result = client.call(request);
        if (auto* failure = std::get_if<CallFailure>(&result)) {
            // A helper that did not answer is not asked again (each call may wait its time-out).
            std::fprintf(stderr, "orrery-client: %s\n", failure->message.c_str());
            replies.up = false;
            break;
        }
        (request == Request::Model ? model : bluetooth) = std::move(std::get<ReplyDictionary>(result));
    }
    replies.model = model ? &*model : nullptr;
    replies.bluetooth = bluetooth ? &*bluetooth : nullptr;
    const std::string text = orrery::client::formatOpenMetrics(replies);
    if (!options.outputFile) {
        std::fputs(text.c_str(), stdout);
    } else if (auto written = orrery::platform::writeFileAtomically(*options.outputFile, text, 0644); !written) {
        std::fprintf(stderr, "orrery-client: cannot write %s: %s\n", options.outputFile->c_str(), written.error().c_str());
        return 1;
    }
    return replies.up ? 0 : 1;
}

// Redraws until SIGINT or SIGTERM; on a terminal the screen is cleared first, as watch(1) does.
int watch(const Options& options, const char* requestName) {
    struct sigaction action{};
    action.sa_handler = [](int) { interrupted = 1; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    HelperClient client;
    const double seconds = *options.watchSeconds;
    while (!interrupted) {
        auto result = client.call(options.request);
        std::string body;
        if (auto* failure = std::get_if<CallFailure>(&result)) body = "orrery-client: " + failure->message + "\n";
        else body = format(options, std::get<ReplyDictionary>(result), client);
        std::string screen;
        if (terminal) {
            char header[160];
            const std::time_t now = std::time(nullptr);
            char clock[32];
            std::strftime(clock, sizeof clock, "%H:%M:%S", std::localtime(&now));
            std::snprintf(header, sizeof header, "Every %gs: orrery-client %s    %s\n\n", seconds, requestName, clock);
            screen = std::string("\x1b[H\x1b[2J") + header + body;
        } else {
            screen = body + "\n";
        }
        std::fputs(screen.c_str(), stdout);
        std::fflush(stdout);
        timespec wait{static_cast<std::time_t>(seconds),
                      static_cast<long>(std::fmod(seconds, 1.0) * 1e9)};
        while (!interrupted && nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = orrery::client::parseArguments(arguments);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "orrery-client: %s\n%s", error->c_str(), orrery::client::usageText().c_str());
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(orrery::client::usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("orrery-client %s\n", ORRERY_VERSION);
        return 0;
    }
    if (options.doctor) return doctor();
    if (options.effectiveFormat() == Format::OpenMetrics) return openMetrics(options);
    if (options.watchSeconds) return watch(options, options.request == Request::Model ? "model" : "bt");
    return once(options);
}
