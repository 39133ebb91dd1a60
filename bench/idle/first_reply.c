/* Times one start of a D-Bus service: from the exec of its program to the first successful reply
 * to one method, on the session bus of the environment (DBUS_SESSION_BUS_ADDRESS).
 *
 *   orrery_first_reply NAME PATH INTERFACE METHOD PROGRAM [ARGUMENT...]
 *
 * The client connects and subscribes to NameOwnerChanged for NAME first, so nothing of its own
 * set-up is timed. Then: the clock starts, PROGRAM is started (posix_spawn: the child execs at
 * once), the client waits for NAME to get an owner, and calls METHOD (no arguments) on it. A call
 * the program cannot answer yet (an error: no object or method yet) is sent again at once. The
 * program is then sent SIGTERM and reaped.
 *
 * Prints one line: "<µs until the name was owned> <µs until the first reply> <calls answered with
 * an error> <CPU µs of the program's threads> <its minor page faults>", the last two read from
 * /proc right after the reply (its children not included). Exit status 1, with a line on standard
 * error, when the name or the reply did not come within 10 s or the program could not be started. */
#define _GNU_SOURCE
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>

extern char** environ;

static const uint64_t kGiveUpMicroseconds = 10 * 1000 * 1000;

static uint64_t now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

/* CPU time of every thread of `pid` (ns on a CPU, from schedstat), in µs. */
static unsigned long long cpu_us(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR* tasks = opendir(path);
    if (!tasks) return 0;
    unsigned long long total = 0;
    struct dirent* entry;
    while ((entry = readdir(tasks)) != NULL) {
        if (entry->d_name[0] == '.') continue;
        char file[320];
        snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", (int)pid, entry->d_name);
        FILE* f = fopen(file, "r");
        unsigned long long ns = 0;
        if (f && fscanf(f, "%llu", &ns) == 1) total += ns;
        if (f) fclose(f);
    }
    closedir(tasks);
    return total / 1000;
}

/* Minor page faults of `pid` (field 10 of /proc/<pid>/stat). */
static unsigned long long minor_faults(pid_t pid) {
    char path[64], text[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    const char* rest = strrchr(text, ')');
    unsigned long long faults = 0;
    if (rest) sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %llu", &faults);
    return faults;
}

static int owned = 0;

static int on_owner_changed(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    (void)userdata;
    (void)error;
    const char *name = NULL, *old_owner = NULL, *new_owner = NULL;
    if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) >= 0 && new_owner && *new_owner) owned = 1;
    return 0;
}

static int fail(pid_t child, const char* what) {
    fprintf(stderr, "orrery_first_reply: %s\n", what);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: %s NAME PATH INTERFACE METHOD PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const char *name = argv[1], *path = argv[2], *interface = argv[3], *method = argv[4];
    sd_bus* bus = NULL;
    if (sd_bus_open_user(&bus) < 0) return fail(0, "no session bus");
    char rule[512];
    snprintf(rule, sizeof rule,
             "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
             "path='/org/freedesktop/DBus',arg0='%s'",
             name);
    if (sd_bus_add_match(bus, NULL, rule, on_owner_changed, NULL) < 0) return fail(0, "cannot subscribe");

    const uint64_t start = now_us();
    pid_t child = 0;
    if (posix_spawn(&child, argv[5], NULL, NULL, argv + 5, environ) != 0) return fail(0, "cannot start the program");

    while (!owned) {
        const uint64_t elapsed = now_us() - start;
        if (elapsed > kGiveUpMicroseconds) return fail(child, "the name did not appear");
        const int r = sd_bus_process(bus, NULL);
        if (r < 0) return fail(child, "the session bus went away");
        if (r == 0) sd_bus_wait(bus, kGiveUpMicroseconds - elapsed);
    }
    const uint64_t name_owned = now_us();

    int errors = 0;
    for (;;) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = NULL;
        const int r = sd_bus_call_method(bus, name, path, interface, method, &error, &reply, "");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        if (r >= 0) break;
        ++errors;
        if (now_us() - start > kGiveUpMicroseconds) return fail(child, "no successful reply");
    }
    const uint64_t replied = now_us();
    const unsigned long long cpu = cpu_us(child), faults = minor_faults(child);

    kill(child, SIGTERM);
    waitpid(child, NULL, 0);
    sd_bus_flush_close_unref(bus);
    printf("%llu %llu %d %llu %llu\n", (unsigned long long)(name_owned - start), (unsigned long long)(replied - start),
           errors, cpu, faults);
    return 0;
}
