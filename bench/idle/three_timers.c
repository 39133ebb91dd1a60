/* The baseline of the idle measurement: a minimal sd-event program with the helper's three
 * repeating timers (5, 40 and 120 seconds) doing nothing, and a clean exit on SIGTERM. */
#include <signal.h>
#include <systemd/sd-event.h>

static int tick(sd_event_source *source, uint64_t usec, void *userdata) {
    uint64_t interval = (uint64_t)(uintptr_t)userdata;
    sd_event_source_set_time(source, usec + interval);
    sd_event_source_set_enabled(source, SD_EVENT_ON);
    return 0;
}

int main(void) {
    sd_event *event = NULL;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, NULL);
    if (sd_event_default(&event) < 0) return 1;
    sd_event_add_signal(event, NULL, SIGTERM, NULL, NULL);
    sd_event_add_signal(event, NULL, SIGINT, NULL, NULL);
    const uint64_t intervals[] = {5000000, 40000000, 120000000};
    uint64_t now = 0;
    sd_event_now(event, CLOCK_MONOTONIC, &now);
    for (int i = 0; i < 3; ++i)
        sd_event_add_time(event, NULL, CLOCK_MONOTONIC, now + intervals[i], 10000, tick,
                          (void *)(uintptr_t)intervals[i]);
    int r = sd_event_loop(event);
    sd_event_unref(event);
    return r < 0 ? 1 : 0;
}
