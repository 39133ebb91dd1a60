/* Reference for the monitor's bench: the least a program can do to poll the helper, in C on sd-bus
 * and sd-event: both data methods every 5 seconds, the replies read and dropped.
 *
 * With `--resident-mb N` it first makes N MB of memory resident and then leaves it alone: the same
 * polling in a process as large as the monitor. On some machines (virtual ones especially) waking a
 * process after a sleep costs in proportion to its resident memory, untouched or not; this variant
 * measures that share of the monitor's CPU apart from what the monitor does. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

static sd_bus* bus;
/* Not static, so that the stores that make it resident are not dropped as never read. */
char* ballast;

static void call(const char* method) {
    sd_bus_message* reply = NULL;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_call_method(bus, "com.orrery.OrrerySMCHelper", "/com/orrery/OrrerySMCHelper",
                           "com.orrery.ORYXPCRequestData", method, &error, &reply, "") >= 0)
        sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

static int tick(sd_event_source* source, uint64_t usec, void* data) {
    (void)data;
    call("getModelDatawithReply");
    call("getBTDataWithReply");
    sd_event_source_set_time(source, usec + 5000000);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--resident-mb") == 0) {
        const size_t bytes = (size_t)strtoul(argv[2], NULL, 10) << 20;
        ballast = malloc(bytes);
        if (ballast == NULL) return 1;
        memset(ballast, 1, bytes);
    }
    sd_event* event = NULL;
    uint64_t now = 0;
    if (sd_bus_open_user(&bus) < 0 || sd_event_default(&event) < 0) return 1;
    sd_event_now(event, CLOCK_MONOTONIC, &now);
    sd_event_source* timer = NULL;
    sd_event_add_time(event, &timer, CLOCK_MONOTONIC, now, 0, tick, NULL);
    sd_event_source_set_enabled(timer, SD_EVENT_ON);
    return sd_event_loop(event) < 0;
}
